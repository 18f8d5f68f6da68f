// The application handle.
#include "app.hpp"

namespace hy::app {

App::App(hy::shell::Shell& shell, hy::core::FileSystem& files, ProcessTable& processes, AppState::Init init)
    : shell_(shell), files_(files), processes_(processes), state_(std::move(init)) {}

App::~App() { stop(); }

void App::stop() {
    // Everything is asked first, so that no wait below holds up another: a task waiting for a blocking body whose
    // task was dropped is released by the drop, and a thread a task starts meanwhile starts already stopped.
    tasks_.stop();
    blocking_.stop();
    ordered_.stop();
    threads_.request_stop();
    // The pools go before the threads: a pool task may still start one of them.
    tasks_.join();
    blocking_.join();
    ordered_.join();
    threads_.join();
}

void show_main_window(hy::shell::Shell& shell) {
    if (!shell.has_main_window()) return;
    shell.show_window();
    shell.unminimize_window();
    shell.focus_window();
}

}  // namespace hy::app
