// hy-bench-jobs: what the launcher's back end adds to an install. A cold install of one published build goes, side
// by side in the same rounds and from the same hy-devserver on 127.0.0.1, through `hy-bench install` (its own
// process, timed from its start to its end; its figure for the engine alone is shown beside it), through the engine
// alone in this process (manifest, piece source, `run_install`, install report), and through the whole back end
// (the page's "start_job" through the dispatcher, the job runner with its progress reporter and log, timed from the
// call to "job-done"). Then the progress reporter runs alone for as long as a job took, so that its own CPU time can
// be set against the job's.
//
//   hy-bench-jobs --fixture DIR --work DIR --hy-bench PATH [--rounds 3] [--workers 8]
//
// The fixture folder is published once into WORK/store as build "bench-v1" on channel "live" (kept for later
// runs). Each round installs into an empty folder under WORK and deletes it afterwards, untimed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "hy/app/launcher.hpp"
#include "hy/client/chunk_source.hpp"
#include "hy/client/endpoints.hpp"
#include "hy/core/engine.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/devserver/testing.hpp"
#include "hy/shell/testing/headless_shell.hpp"
#include "jobs/progress_reporter.hpp"

namespace {

namespace fs = std::filesystem;
namespace dev = hy::devserver::testing;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

struct Options {
    fs::path fixture;
    fs::path work;
    std::string hyBench;
    int rounds = 3;
    unsigned workers = 8;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: hy-bench-jobs --fixture DIR --work DIR --hy-bench PATH [--rounds N] [--workers N]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) usage();
        const std::string v = argv[++i];
        if (a == "--fixture")
            o.fixture = v;
        else if (a == "--work")
            o.work = v;
        else if (a == "--hy-bench")
            o.hyBench = v;
        else if (a == "--rounds")
            o.rounds = std::atoi(v.c_str());
        else if (a == "--workers")
            o.workers = static_cast<unsigned>(std::atoi(v.c_str()));
        else
            usage();
    }
    if (o.fixture.empty() || o.work.empty() || o.hyBench.empty() || o.rounds < 1) usage();
    return o;
}

double cpu_seconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Deleting 12,000 files and writing their blocks back must not land in the next contestant's time.
void clear(const fs::path& folder) {
    fs::remove_all(folder);
    ::sync();
}

struct Result {
    double wall = 0;
    double cpu = 0;
    json details;  // what the contestant itself says about its install
};

// `hy-bench install` as its own process: wall time from the start to the end of the process, its CPU time.
Result run_hy_bench(const Options& o, const std::string& server, const std::string& token, const fs::path& dir) {
    std::vector<std::string> texts = {o.hyBench, "install", "--server",   server,      "--channel",
                                      "live",    "--dir",   dir.string(), "--workers", std::to_string(o.workers),
                                      "--token", token};
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "could not start %s\n", o.hyBench.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Result result{std::chrono::duration<double>(Clock::now() - start).count(), cpu_seconds(usage), {}};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "hy-bench install failed (status %d)\n", status);
        std::exit(1);
    }
    const json said = json::parse(line, nullptr, false);
    if (said.is_object()) {
        result.details = {{"installWallSeconds", said.value("wallSeconds", 0.0)},
                          {"manifestSeconds", said.value("manifestSeconds", 0.0)},
                          {"report", said.value("report", json())}};
    }
    return result;
}

// The engine alone in this process, as the job runner drives it but without the back end around it: the manifest,
// the piece source, `run_install` and the install report, with no progress reporter.
Result run_engine(const Options& o, const std::string& server, const std::string& token, const fs::path& dir) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    const hy::client::ApiClient api = hy::client::api_client_new(server, token);
    auto manifest = hy::client::get_manifest(api, "live");
    if (!manifest) std::exit(1);
    hy::core::InstallOptions options;
    options.workers = o.workers;
    auto limiter = std::make_shared<hy::client::RateLimiter>(0);
    hy::client::HttpChunkSource source(api.http(), api.baseUrl(), token, limiter, options.cancel);
    auto progress = std::make_unique<hy::core::JobProgress>();
    auto report = hy::core::run_install(dir, *manifest, source, options, *progress, hy::core::posix_file_system());
    if (!report) {
        std::fprintf(stderr, "the engine failed: %s\n", hy::core::install_error_message(report.error()).c_str());
        std::exit(1);
    }
    (void)hy::client::report_installed(api, "live", manifest->id);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);
    return {wall,
            cpu_seconds(after) - cpu_seconds(before),
            {{"report", json::parse(hy::core::job_report_to_json(*report))}}};
}

// The launcher's back end in this process, on the headless shell: setup as the program runs it, then the page's
// "start_job", timed from the call to "job-done".
Result run_back_end(const Options& o, const std::string& server, const std::string& token, const fs::path& home,
                    const fs::path& library) {
    fs::remove_all(home);
    const fs::path config = home / "config" / "com.vantorgames.halcyra.launcher";
    fs::create_directories(config);
    std::ofstream(config / "settings.json") << json{{"library", library.string()}, {"workers", o.workers}}.dump();
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("HY_LAUNCHER_SERVER", server.c_str(), 1);

    hy::shell::testing::HeadlessShell shell;
    auto entry = shell.credential_entry("Halcyra Launcher", "discord-session");
    if (!entry || !(*entry)->set(token)) std::exit(1);
    if (auto started = shell.start(hy::app::launcher_handlers(hy::core::posix_file_system())); !started) {
        std::fprintf(stderr, "setup failed: %s\n", started.error().c_str());
        std::exit(1);
    }
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    shell.call_async("start_job", R"({"channel":"live","kind":"install"})");
    if (!shell.wait_for_event("job-done", 1, std::chrono::minutes(30))) {
        std::fprintf(stderr, "no job-done\n");
        std::exit(1);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);
    const json done = json::parse(shell.events_named("job-done").front().payload);
    if (!done["ok"].get<bool>()) {
        std::fprintf(stderr, "the job failed: %s\n", done.dump().c_str());
        std::exit(1);
    }
    // Let the job worker and its reporter run out before the shell goes.
    shell.run_until([] { return false; }, std::chrono::milliseconds(300));
    return {wall,
            cpu_seconds(after) - cpu_seconds(before),
            {{"jobEvents", shell.events_named("job").size()}, {"report", done["report"]}}};
}

// The reporter alone for `seconds`, over counters that another thread keeps moving as the engine would.
json reporter_cost(double seconds) {
    auto progress = std::make_shared<hy::core::JobProgress>();
    std::atomic<bool> moving{true};
    std::thread engine([&] {
        while (moving.load()) {
            progress->downloaded.fetch_add(65536);
            progress->workDone.fetch_add(65536);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::size_t ticks = 0, bytes = 0;
    hy::app::ProgressReporter reporter("live", "install", progress, [&](std::string payload) {
        ++ticks;
        bytes += payload.size();
    });
    double cpu = 0;
    std::thread reporting([&] {
        reporter.run();
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        cpu = cpu_seconds(usage);
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    reporter.stop();
    reporting.join();
    moving.store(false);
    engine.join();
    return {{"seconds", seconds},
            {"ticks", ticks},
            {"payloadBytes", bytes},
            {"reporterCpuSeconds", cpu},
            {"shareOfOneCore", cpu / seconds}};
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const fs::path store = fs::absolute(o.work) / "store";
    if (!fs::exists(store / "jobs.stamp")) {
        fs::remove_all(store);
        auto published = dev::publish({store, o.fixture, "bench-v1", "1.0", "Binaries/Halcyra", "live", {}});
        if (!published) {
            std::fprintf(stderr, "hy-pack: %s\n", published.error().c_str());
            return 1;
        }
        std::ofstream(store / "jobs.stamp") << *published;
    }
    auto server = dev::TestServer::start({store, {}, false});
    if (!server) {
        std::fprintf(stderr, "hy-devserver: %s\n", server.error().c_str());
        return 1;
    }
    auto token = (*server)->sign_in();
    if (!token) return 1;
    // Every piece into the page cache, so that neither contestant pays for the first reads of the store.
    for (const auto& entry : fs::recursive_directory_iterator(store / "chunks")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        static char sink[1 << 16];
        while (in.read(sink, sizeof sink)) {
        }
    }

    // The contestants take turns in a different order each round, so that none always follows the same one.
    const std::vector<std::string> names = {"hy-bench install", "engine alone", "back end"};
    std::vector<std::vector<double>> walls(names.size()), cpus(names.size());
    const std::string base = (*server)->base_url();
    for (int round = 0; round < o.rounds; ++round) {
        for (std::size_t turn = 0; turn < names.size(); ++turn) {
            const std::size_t who = (static_cast<std::size_t>(round) + turn) % names.size();
            const fs::path dir = fs::absolute(o.work) / ("install-" + std::to_string(who));
            clear(dir);
            Result r = who == 0   ? run_hy_bench(o, base, *token, dir)
                       : who == 1 ? run_engine(o, base, *token, dir)
                                  : run_back_end(o, base, *token, fs::absolute(o.work) / "home", dir);
            walls[who].push_back(r.wall);
            cpus[who].push_back(r.cpu);
            json line = {{"round", round}, {"contestant", names[who]}, {"wallSeconds", r.wall}, {"cpuSeconds", r.cpu}};
            line.update(r.details);
            std::printf("%s\n", line.dump().c_str());
            std::fflush(stdout);
            clear(dir);
        }
    }
    json summary = json::object();
    for (std::size_t who = 0; who < names.size(); ++who)
        summary[names[who]] = {{"wallMedian", median(walls[who])}, {"cpuMedian", median(cpus[who])}};
    summary["backEndOverHyBench"] = median(walls[2]) / median(walls[0]);
    summary["backEndOverEngine"] = median(walls[2]) / median(walls[1]);
    summary["reporter"] = reporter_cost(median(walls[2]));
    std::printf("%s\n", summary.dump().c_str());
    return 0;
}
