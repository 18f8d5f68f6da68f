// The application handle.
#include "base/app.hpp"

namespace hy::app {

App::App(hy::shell::Shell& shell, hy::core::FileSystem& files, ProcessTable& processes, AppState::Init init)
    : shell_(shell), files_(files), processes_(processes), state_(std::move(init)) {}

App::~App() { stop(); }

void App::stop() {
    // Everything is asked first, so that no wait below holds up another: a task waiting for a body whose task was
    // dropped is released by the drop, and a thread a task starts meanwhile starts already stopped.
    launcherTasks_.stop();
    waiting_.stop();
    ordered_.stop();
    threads_.request_stop();
    // The pools go before the threads: a pool task may still start one of them.
    launcherTasks_.join();
    waiting_.join();
    ordered_.join();
    threads_.join();
}

}  // namespace hy::app
