// The test harness.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "account/session_store.hpp"

namespace hy::app::test {

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void unset_env(const char* name) { ::unsetenv(name); }

Harness::Harness() {
    for (const char* name :
         {"HY_LAUNCHER_SELFTEST", "HY_LAUNCHER_SELFTEST_ACTION", "HY_LAUNCHER_TOKEN", "HY_LAUNCHER_SERVER",
          "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        unset_env(name);
    set_env("HOME", home().string());
    shell_ = std::make_unique<hy::shell::testing::HeadlessShell>();
}

Harness::~Harness() {
    // Every back-end thread ends before the shell and the server go: a thread that ends late, as the game-exit
    // watcher after its last event, still uses both. What they posted is dropped with the shell (a dropped reply
    // answers its call as it goes). The program itself never destroys its shell.
    stop_app();
}

void Harness::stop_app() {
    if (!core_ || !core_->app) return;
    // No thread may keep the handle alive: its last owner would then be a thread the handle waits for.
    EXPECT_EQ(core_->app.use_count(), 1) << "something besides the launcher's handlers holds the application handle";
    core_->app.reset();
}

void Harness::start_server(hy::devserver::testing::ServerOptions options) {
    auto server = hy::devserver::testing::TestServer::start(std::move(options));
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    set_env("HY_LAUNCHER_SERVER", server_->base_url());
}

std::expected<void, std::string> Harness::try_start(LauncherOptions options) {
    core_ = std::make_shared<LauncherCore>(*files_, options);
    core_->processes = processes_;
    return shell_->start(handlers_for(core_));
}

void Harness::start(LauncherOptions options) {
    auto started = try_start(options);
    ASSERT_TRUE(started) << started.error();
}

std::string Harness::store_signed_in_token(std::string_view account) {
    auto token = server_->sign_in(account);
    EXPECT_TRUE(token) << token.error();
    auto entry = shell_->credential_entry(kCredentialService, kCredentialUser);
    EXPECT_TRUE(entry && (*entry)->set(token.value_or("")));
    return token.value_or("");
}

fs::path Harness::config() const { return home() / ".config" / "com.vantorgames.halcyra.launcher"; }
fs::path Harness::logs() const { return home() / ".local/state" / "com.vantorgames.halcyra.launcher" / "logs"; }
fs::path Harness::library() const { return home() / ".local/share" / "Vantor Games" / "Halcyra"; }

std::vector<std::string> Harness::log_file_lines() const {
    std::vector<std::string> lines;
    std::ifstream file(logs() / "launcher.log");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

Answer Harness::call(std::string name, std::string args) {
    auto answer = shell_->call(std::move(name), std::move(args));
    EXPECT_TRUE(answer) << "no answer in time";
    return answer.value_or(Answer{false, "<no answer>"});
}

}  // namespace hy::app::test
