// The launcher's back end as a test drives it: a scratch home with the XDG folders inside it, the headless shell,
// the handlers the program would use (set up through the shell) on the real file system or on one the test gives,
// and on request a hy-devserver on 127.0.0.1.
// Every HY_LAUNCHER_ variable is cleared first, so a test sets only what it means.
//
// Threads: one test's thread, which is also the shell's main loop.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/devserver/testing.hpp"
#include "hy/shell/testing/headless_shell.hpp"
#include "launcher_core.hpp"
#include "scratch_dir.hpp"

namespace hy::shell::testing {
// Failed expectations show the answer as the page would see it.
inline void PrintTo(const HeadlessShell::Answer& answer, std::ostream* out) {
    *out << (answer.ok ? "resolved " : "rejected ") << answer.body;
}
}  // namespace hy::shell::testing

namespace hy::app::test {

namespace fs = std::filesystem;
using Answer = hy::shell::testing::HeadlessShell::Answer;

class Harness {
public:
    // The scratch home and a clean environment; nothing started yet.
    Harness();
    ~Harness();

    // Starts hy-devserver and points HY_LAUNCHER_SERVER at it.
    void start_server(hy::devserver::testing::ServerOptions options = {});
    // The file system the launcher is set up with (the real one unless a test gives another): given before
    // `start`, it must outlive the harness.
    void use_files(hy::core::FileSystem& files) { files_ = &files; }
    // The process table the launcher reads (the system's unless a test gives another): given before `start`, it
    // must outlive the harness.
    void use_processes(ProcessTable& processes) { processes_ = &processes; }
    // Runs setup through the shell; fails the test when setup fails.
    void start(LauncherOptions options = {});
    std::expected<void, std::string> try_start(LauncherOptions options = {});
    // Signs an account in on the server and stores its token where the launcher finds it.
    std::string store_signed_in_token(std::string_view account = hy::devserver::testing::kTester);

    // Ends the launcher's back end as the harness's destruction does: the application handle goes, once every
    // thread it owns has ended. The shell and the server stay for the test to look at.
    void stop_app();

    hy::shell::testing::HeadlessShell& shell() { return *shell_; }
    hy::devserver::testing::TestServer& server() { return *server_; }
    App& app() { return core_->handle(); }
    bool has_app() const { return core_ && core_->app; }
    AppState& state() { return app().state(); }

    const fs::path& home() const { return scratch_.path(); }
    fs::path config() const;   // the configuration folder in normal mode
    fs::path logs() const;     // the log folder in normal mode
    fs::path library() const;  // the default library
    std::vector<std::string> log_file_lines() const;

    Answer call(std::string name, std::string args = "{}");

private:
    hy::test::ScratchDir scratch_;
    hy::core::FileSystem* files_ = &hy::core::posix_file_system();
    ProcessTable* processes_ = &system_process_table();
    std::unique_ptr<hy::devserver::testing::TestServer> server_;
    std::unique_ptr<hy::shell::testing::HeadlessShell> shell_;
    std::shared_ptr<LauncherCore> core_;
};

void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

}  // namespace hy::app::test
