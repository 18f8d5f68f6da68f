// A launcher update end to end, in the tree built with the tests' update key: the running program checks
// hy-devserver's feed, downloads and verifies the new program, writes it over itself and restarts in place (the
// same process, a new image) and holds the single-instance name again.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "display_support.hpp"
#include "hy/context/config.hpp"
#include "hy/devserver/testing.hpp"

namespace hy::shell::testing {
namespace {

namespace fs = std::filesystem;

std::size_t count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

TEST(UpdateTest, TheProgramReplacesItselfAndRestartsInPlace) {
    std::string key = read_text(HY_TEST_KEY_DIR "/updater.pub");
    while (!key.empty() && key.back() == '\n') key.pop_back();
    if (hy::context::update_public_key() != key) GTEST_SKIP() << "this tree trusts the release update key";

    TempFolder folder;
    const fs::path program = folder.path() / "bin" / "hy-shell-probe";
    fs::create_directories(program.parent_path());
    fs::copy_file(HY_PROBE_PATH, program);
    const fs::path store = folder.path() / "store";
    fs::create_directories(store / "update");
    for (const char* file : {"signing.key", "public.key"})
        fs::copy_file(fs::path(HY_TEST_KEY_DIR) / file, store / "update" / file);
    fs::permissions(store / "update" / "signing.key", fs::perms::owner_read | fs::perms::owner_write);

    // The new launcher: the same program with bytes of its own at the end, so the file tells the images apart.
    const std::string package_bytes = read_text(HY_PROBE_PATH) + "\nhy-update-0.2.0\n";
    const fs::path package = folder.path() / "package";
    std::ofstream(package, std::ios::binary) << package_bytes;
    utsname machine{};
    ::uname(&machine);
    auto published =
        run_command(hy::devserver::testing::devserver_path() + " --store " + store.string() + " --publish-update " +
                    package.string() + " --target linux --arch " + machine.machine + " --version 0.2.0 2>&1");
    ASSERT_EQ(published.code, 0) << published.out;
    auto server = hy::devserver::testing::TestServer::start({.store = store, .args = {}, .faults = false});
    ASSERT_TRUE(server) << server.error();

    // The program raises its open-file limit; the new image must find the limit the first one found.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlim_t found = std::min<rlim_t>(own.rlim_cur, 1024);
    if (own.rlim_max <= found) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    const rlimit low{found, own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const std::string foundLine = "nofile-found " + std::to_string(found) + "\n";

    const fs::path log = folder.path() / "probe.log";
    const std::map<std::string, std::string> env = {{"HY_PROBE_STAY", "1"},
                                                    {"HY_PROBE_LOG", log.string()},
                                                    {"HY_PROBE_REPORT", (folder.path() / "report.json").string()},
                                                    {"HY_PROBE_NAME", "test.hy.update." + std::to_string(::getpid())}};
    Child running({program.string()}, env);
    ::setrlimit(RLIMIT_NOFILE, &own);
    const std::string ready = "ready " + std::to_string(running.pid()) + "\n";
    ASSERT_TRUE(wait_for_file(log, kHangLimit,
                              [](const std::string& text) { return text.find("ready ") != std::string::npos; }));
    ASSERT_EQ(count(read_text(log), ready), 1u);

    const std::string feed = (*server)->base_url() + "/launcher/update/{{target}}/{{arch}}/{{current_version}}";
    EXPECT_EQ(Child({program.string(), "--update", feed}, env).wait(kHangLimit), 0);
    auto restarted = wait_for_file(log, kHangLimit, [](const std::string& text) {
        return text.find("update: ") != std::string::npos && text.find("ready ") != text.rfind("ready ");
    });
    ASSERT_TRUE(restarted) << read_text(log);
    EXPECT_NE(restarted->find("update: installed 0.2.0\n"), std::string::npos) << *restarted;
    EXPECT_EQ(count(*restarted, ready), 2u) << "the same process started again";
    EXPECT_EQ(count(*restarted, foundLine), 2u) << *restarted;
    EXPECT_TRUE(running.running());
    EXPECT_EQ(read_text(program), package_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);

    // The new image holds the single-instance name: a second start hands over to it.
    EXPECT_EQ(Child({program.string(), "--after-update"}, env).wait(kHangLimit), 0);
    EXPECT_TRUE(wait_for_file(
        log, kHangLimit, [](const std::string& text) { return text.find("--after-update") != std::string::npos; }));
    EXPECT_TRUE(running.running());
}

}  // namespace
}  // namespace hy::shell::testing
