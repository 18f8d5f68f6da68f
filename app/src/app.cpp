// The application handle.
#include "app.hpp"

namespace hy::app {

App::App(hy::shell::Shell& shell, hy::core::FileSystem& files, AppState::Init init)
    : shell_(shell), files_(files), state_(std::move(init)) {}

App::~App() {
    {
        std::lock_guard lock(ending_->mutex);
        ending_->ended = true;
    }
    ending_->wake.notify_all();
}

bool App::Ending::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, limit, [&] { return ended; });
}

void show_main_window(hy::shell::Shell& shell) {
    if (!shell.has_main_window()) return;
    shell.show_window();
    shell.unminimize_window();
    shell.focus_window();
}

}  // namespace hy::app
