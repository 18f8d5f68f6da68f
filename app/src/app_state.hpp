// `AppState`, the launcher's one shared application state, and the small accessors most commands use. The fixed
// parts (server, settings path, log, self-test, the progress record and the bandwidth limiter) are set by setup
// and read without a lock; every changeable slot has its own lock, held only for one short copy, check or
// replacement, and no code path holds two slot locks at once (a check spanning two slots takes them one after the
// other). Long work runs on copies taken with `api_client_snapshot` and `settings_snapshot`.
//
// Threads: any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hy/client/api.hpp"
#include "hy/client/rate_limiter.hpp"
#include "hy/core/job.hpp"
#include "locked.hpp"
#include "logger.hpp"
#include "settings/settings.hpp"

namespace hy::app {

namespace fs = std::filesystem;

struct SelfTest {
    fs::path reportPath;
    std::optional<std::string> action;
};

// The content of a filled job slot.
struct Job {
    std::string channel;
    std::string kind;  // exactly as the page sent it
    hy::core::CancelFlag cancel;
};

// The page's view of a filled job slot.
struct JobInfo {
    std::string channel;
    std::string kind;
};

class AppState {
public:
    struct Init {
        std::string server;
        fs::path settingsPath;
        std::unique_ptr<Logger> logger;
        std::optional<SelfTest> selftest;
        Settings settings;
        hy::client::ApiClient api;
    };

    explicit AppState(Init init);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Logger& logger() const { return *logger_; }

    // Fixed after setup.
    const std::string server;  // the server base address exactly as chosen at start
    const fs::path settingsPath;
    const std::optional<SelfTest> selftest;
    const std::shared_ptr<hy::core::JobProgress> progress;
    const std::shared_ptr<hy::client::RateLimiter> limiter;

    // Changeable, each under its own lock.
    Locked<Settings> settings;
    Locked<hy::client::ApiClient> api;
    Locked<std::optional<Job>> job;
    Locked<std::optional<std::string>> game;      // the channel whose game runs
    Locked<std::optional<int>> startedGame;       // the process of the game `launch` started, while it runs
    Locked<hy::core::CancelFlag> signIn;          // the waiting sign-in's flag; none when null
    Locked<std::optional<std::string>> removing;  // the channel whose install is being removed

    // Held around every check-then-fill that spans the job, game and removing slots (start_job and launch on the
    // ordered worker, uninstall and the taking in of a game found running on the blocking pool), so no two of them
    // pass their checks together; the slot locks are still taken one at a time inside it. Never held while the
    // process table is read.
    std::mutex activity;
    // Held by a write of the stored sign-in together with the replacement of the API client that goes with it, so
    // that two of them (a sign-in finishing while a boot forgets an expired one) never interleave.
    std::mutex sessionWrites;

private:
    std::unique_ptr<Logger> logger_;
};

hy::client::ApiClient api_client_snapshot(AppState& state);
Settings settings_snapshot(AppState& state);
// True while a job of any channel or the game of any channel runs (the job slot is looked at first).
bool is_busy(AppState& state);
std::optional<JobInfo> job_info(AppState& state);

}  // namespace hy::app
