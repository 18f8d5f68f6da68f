// hy-bench: the install benchmark's driver. Each command prints one JSON line on standard output (the fixture
// command prints nothing) and failures as one line on standard error with exit code 1; 2 for bad usage.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "args.hpp"
#include "fixture.hpp"
#include "http_get.hpp"
#include "hy/core/system.hpp"
#include "install_command.hpp"
#include "probe.hpp"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  hy-bench install --server URL --channel C --dir D [--workers N] [--token T] [--verify] [--limit-mbps M]\n"
    "  hy-bench probe --server URL --channel C --dir D [--connections N] [--token T] [--flush] [--syncfs]\n"
    "  hy-bench probe-verify --server URL --channel C --dir D [--connections N] [--token T]\n"
    "  hy-bench pending --server URL --channel C --dir D [--token T]\n"
    "  hy-bench fixture --out DIR [--small]\n";

// Prints the message and then the whole usage text to standard error. Exit code 2 means bad usage,
// as distinct from 1 for a command that failed.
int usage_error(const std::string& text) {
    std::fprintf(stderr, "hy-bench: %s\n%s", text.c_str(), kUsage);
    return 2;
}

std::string trim_slashes(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// Serves probe, probe-verify and pending, which share one option set; flush and syncfs only change
// what probe_install does.
int run_probe(const std::string& command, const std::vector<std::string>& words) {
    hybench::Args args(words, {"server", "channel", "dir", "connections", "token"}, {"flush", "syncfs"});
    unsigned long long connections = args.number_or("connections", 8);
    if (!args.require({"server", "channel", "dir"})) return usage_error(args.error());
    hybench::ProbeOptions options;
    options.server = trim_slashes(*args.get("server"));
    options.channel = *args.get("channel");
    options.token = args.get_or("token", "");
    options.dir = *args.get("dir");
    // The probes treat 0 connections as 1.
    options.connections = static_cast<unsigned>(connections);
    options.flush = args.flag("flush");
    options.syncfs = args.flag("syncfs");
    std::string line, error;
    // Any command other than probe or probe-verify falls through to probe_pending; main passes
    // only "pending" here.
    bool ok = command == "probe"          ? hybench::probe_install(options, line, error)
              : command == "probe-verify" ? hybench::probe_verify(options, line, error)
                                          : hybench::probe_pending(options, line, error);
    if (!ok) {
        std::fprintf(stderr, "hy-bench %s: %s\n", command.c_str(), error.c_str());
        return 1;
    }
    std::printf("%s\n", line.c_str());
    return 0;
}

int run_fixture(const std::vector<std::string>& words) {
    hybench::Args args(words, {"out", "threads"}, {"small"});
    // hardware_concurrency may report 0, so the default is at least one thread.
    unsigned long long threads = args.number_or("threads", std::max(1U, std::thread::hardware_concurrency()));
    if (!args.require({"out"})) return usage_error(args.error());
    std::string failure = hybench::make_fixture({*args.get("out"), args.flag("small"), static_cast<unsigned>(threads)});
    if (!failure.empty()) {
        std::fprintf(stderr, "hy-bench fixture: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    hy::core::ignore_broken_pipe();
    // Runs before any command; the probes hold a descriptor for every file of a build open at the
    // same time.
    hy::core::raise_open_file_limit();
    if (argc < 2) return usage_error("no command");
    std::string command = argv[1];
    std::vector<std::string> words(argv + 2, argv + argc);
    // Done once, before any command starts worker threads that make requests.
    hybench::http_global_init();
    if (command == "install") return hybench::run_install_command(words);
    if (command == "probe" || command == "probe-verify" || command == "pending") return run_probe(command, words);
    if (command == "fixture") return run_fixture(words);
    return usage_error("unknown command " + command);
}
