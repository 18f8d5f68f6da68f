// The main-loop cost of the back end's commands, measured as the page meets them through the headless shell:
// "local_library" with two installed channels of 12,000 files each and "log_tail" with a full tail (both run at
// once, so the time inside the dispatcher is the time the main loop is held), and a whole "boot" against
// hy-devserver on 127.0.0.1 (from the call to its answer on the main loop).
//
//   launcher_bench [--runs N]
//
// Prints one line per measurement: median, 95th percentile and maximum in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "account/session_store.hpp"
#include "hy/core/fileio.hpp"
#include "hy/core/manifest.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/core/records.hpp"
#include "hy/devserver/testing.hpp"
#include "hy/shell/testing/headless_shell.hpp"
#include "launcher_core.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
    };
    std::printf("%-44s median %8.3f ms   p95 %8.3f ms   max %8.3f ms   (%zu runs)\n", what, at(0.5), at(0.95),
                samples.back(), samples.size());
}

// A build of `files` files, one piece each, as the install record of `folder`.
void install_record(const fs::path& folder, std::size_t files, const std::string& id) {
    hy::core::Manifest manifest;
    manifest.format = 1;
    manifest.id = id;
    manifest.version = "1.0." + id;
    manifest.exe = "Halcyra.bin";
    manifest.files.reserve(files);
    for (std::size_t i = 0; i < files; ++i) {
        const std::string hash = hy::core::sha256_hex(id + std::to_string(i));
        const std::uint64_t size = 1000 + i % 50000;
        manifest.files.push_back(
            {i == 0 ? "Halcyra.bin" : "Content/Area" + std::to_string(i % 300) + "/file-" + std::to_string(i) + ".dat",
             size,
             hash,
             {{hash, size, size / 2}}});
    }
    auto written = hy::core::write_atomic(folder / ".vantor" / "manifest.json", hy::core::manifest_to_json(manifest),
                                          hy::core::posix_file_system());
    if (!written) {
        std::fprintf(stderr, "could not write the install record: %s\n", written.error().text.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 200;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));

    char pattern[] = "/tmp/launcher-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "HY_LAUNCHER_SELFTEST"})
        ::unsetenv(name);

    auto server = hy::devserver::testing::TestServer::start({.store = {}, .args = {}, .faults = false});
    if (!server) {
        std::fprintf(stderr, "hy-devserver: %s\n", server.error().c_str());
        return 1;
    }
    ::setenv("HY_LAUNCHER_SERVER", (*server)->base_url().c_str(), 1);
    auto token = (*server)->sign_in();
    if (!token) return 1;

    const fs::path library = home / ".local/share/Vantor Games/Halcyra";
    install_record(library / "LIVE", 12'000, "live-build");
    install_record(library / "TEST", 12'000, "test-build");

    {
        hy::shell::testing::HeadlessShell shell;
        (void)shell.credential_entry(hy::app::kCredentialService, hy::app::kCredentialUser).value()->set(*token);
        auto core = std::make_shared<hy::app::LauncherCore>(hy::core::posix_file_system(), hy::app::LauncherOptions{});
        if (!shell.start(hy::app::handlers_for(core))) return 1;

        // At once: the time the dispatcher holds the main loop.
        auto at_once = [&](const char* name) {
            std::vector<double> samples;
            for (int i = 0; i < runs; ++i) {
                const auto start = Clock::now();
                auto answer = shell.call_async(name);
                samples.push_back(ms_since(start));
                shell.run_pending();
                if (!answer->has_value() || !(*answer)->ok) {
                    std::fprintf(stderr, "%s failed\n", name);
                    std::exit(1);
                }
            }
            return samples;
        };
        report("local_library, 2 x 12,000 installed files", at_once("local_library"));
        auto& logger = core->handle().state().logger();
        for (int i = 0; i < 400; ++i)
            logger.log_line("Launcher 0.1.0 started, server http://127.0.0.1:40123, signed in as Tess Tester " +
                            std::to_string(i));
        report("log_tail, 400 lines", at_once("log_tail"));

        std::vector<double> boot;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            auto answer = shell.call("boot");
            boot.push_back(ms_since(start));
            if (!answer || !answer->ok || answer->body.find("\"signedIn\":true") == std::string::npos) {
                std::fprintf(stderr, "boot failed\n");
                return 1;
            }
        }
        report("boot, signed in, hy-devserver on 127.0.0.1", boot);
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}
