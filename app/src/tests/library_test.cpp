// The page's channel entries: every state of "library" against hy-devserver, the download size of an update, and
// "local_library" without any server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/session_store.hpp"
#include "builds.hpp"
#include "harness.hpp"
#include "library/library.hpp"
#include "net.hpp"
#include "scratch_dir.hpp"

namespace hy::app::test {
namespace {

using Json = nlohmann::json;

// Runs a command and parses its JSON answer. A failed answer is recorded as a non-fatal failure
// and yields an empty array, so the test goes on and its later checks fail on the values.
Json entries(Harness& h, const std::string& command = "library") {
    auto answer = h.call(command);
    EXPECT_TRUE(answer.ok) << answer.body;
    return answer.ok ? Json::parse(answer.body) : Json::array();
}

// Sums the declared size of every file. For kBuildA this is 3000 + 5000 = 8000, the installedSize
// the tests expect.
std::uint64_t total_size(const hy::core::Manifest& manifest) {
    std::uint64_t size = 0;
    for (const auto& file : manifest.files) size += file.size;
    return size;
}

// Gives the stored size of the first chunk of the named file. A missing path adds a test failure
// and returns 0 rather than aborting, and at(0) throws if the file has no chunks.
std::uint64_t stored_size_of(const hy::core::Manifest& manifest, const std::string& path) {
    for (const auto& file : manifest.files)
        if (file.path == path) return file.chunks.at(0).storedSize;
    ADD_FAILURE() << "no file " << path;
    return 0;
}

// Two files filled from different noise seeds, 8000 bytes in all. Builds b and c below are derived
// from these contents.
const GameFiles kBuildA = {{"Halcyra.bin", noise(3000, 1)}, {"data/a.pak", noise(5000, 2)}};

class LibraryTest : public ::testing::Test {
protected:
    // The server starts before a signed-in token is stored and the app is started, so every test
    // begins signed in against a running server.
    void SetUp() override {
        h.start_server();
        h.store_signed_in_token();
        h.start();
    }
    // The install folder of the live channel; the test channel's folder is built inline as
    // library()/"TEST".
    fs::path live() const { return h.library() / "LIVE"; }

    Harness h;
    // Scratch folder that publish_build stages build files in, kept apart from the library the app
    // reads.
    hy::test::ScratchDir games;
};

TEST_F(LibraryTest, EntryKeysComeInTheirOrder) {
    auto answer = h.call("library");
    ASSERT_TRUE(answer.ok);
    // An exact string comparison, so the key order, a null build and the zero sizes of an empty
    // channel are all part of what is checked.
    EXPECT_EQ(answer.body, R"([{"id":"live","label":"Live","allowed":true,"build":null,"installed":null,)"
                           R"("installedVersion":"","installedSize":0,"downloadSize":0,"dir":")" +
                               live().string() +
                               R"(","state":"empty"},{"id":"test","label":"Test","allowed":true,"build":null,)"
                               R"("installed":null,"installedVersion":"","installedSize":0,"downloadSize":0,"dir":")" +
                               (h.library() / "TEST").string() + R"(","state":"empty"}])");
}

TEST_F(LibraryTest, InstallResumeReadyAndUpdate) {
    const auto a = publish_build(h.server(), games.path(), "a", kBuildA);
    auto list = entries(h);
    EXPECT_EQ(list[0]["state"], "install");
    EXPECT_EQ(list[0]["build"]["id"], "a");
    const auto storedSize = list[0]["build"]["storedSize"].get<std::uint64_t>();
    EXPECT_GT(storedSize, 0u);
    EXPECT_EQ(list[0]["downloadSize"], storedSize);
    EXPECT_EQ(list[1]["state"], "empty");

    // A records folder without an install record counts as a paused download: the state is resume
    // and the whole build is still to download.
    fs::create_directories(live() / ".vantor");
    list = entries(h);
    EXPECT_EQ(list[0]["state"], "resume");
    EXPECT_EQ(list[0]["downloadSize"], storedSize);

    // Writing the install record makes the channel ready. Nothing is left to download, and
    // installedSize is a's 8000 bytes.
    write_install_record(live(), a);
    list = entries(h);
    EXPECT_EQ(list[0]["state"], "ready");
    EXPECT_EQ(list[0]["downloadSize"], 0);
    EXPECT_EQ(list[0]["installed"], "a");
    EXPECT_EQ(list[0]["installedVersion"], "v-a");
    EXPECT_EQ(list[0]["installedSize"], 8000);

    // One new piece in three files is downloaded once.
    const std::string fresh = noise(2000, 3);
    // Build b is a plus three new paths with identical content. Only that one new piece is stored,
    // so downloadSize equals the stored size of x1.bin alone.
    auto filesB = kBuildA;
    for (std::string path : {"x1.bin", "x2.bin", "x3.bin"}) filesB[path] = fresh;
    const auto b = publish_build(h.server(), games.path(), "b", filesB);
    list = entries(h);
    EXPECT_EQ(list[0]["state"], "update");
    EXPECT_EQ(list[0]["installed"], "a");
    EXPECT_EQ(list[0]["downloadSize"], stored_size_of(b, "x1.bin"));

    // One 500 on the manifest fetch: the channel list still shows an update, but its download size
    // cannot be worked out and falls to 0.
    ASSERT_TRUE(h.server().add_fault({{"path", "/api/manifest/live"}, {"status", 500}, {"count", 1}}));
    list = entries(h);
    EXPECT_EQ(list[0]["state"], "update");
    EXPECT_EQ(list[0]["downloadSize"], 0) << "the new manifest could not be fetched";

    // A build that only moves installed pieces around costs nothing to download.
    publish_build(h.server(), games.path(), "c",
                  {{"moved/Halcyra.bin", kBuildA.at("Halcyra.bin")}, {"a.pak", kBuildA.at("data/a.pak")}});
    // Build c holds a's contents under other paths. Every piece is already on disk, so nothing is
    // downloaded.
    list = entries(h);
    EXPECT_EQ(list[0]["state"], "update");
    EXPECT_EQ(list[0]["downloadSize"], 0);
    EXPECT_EQ(list[0]["installedSize"], total_size(a));
}

TEST_F(LibraryTest, ALockedChannelStillReportsItsInstall) {
    const auto a = publish_build(h.server(), games.path(), "a", kBuildA);
    write_install_record(live(), a);
    // Replacing the signed-in token with a player's session removes access to both channels. The
    // install read from disk is still reported.
    store_credentials(h.app(), h.server().sign_in(hy::devserver::testing::kPlayer).value());
    auto list = entries(h);
    EXPECT_EQ(list[0]["allowed"], false);
    EXPECT_EQ(list[0]["state"], "locked");
    EXPECT_EQ(list[0]["installed"], "a");
    EXPECT_EQ(list[0]["installedVersion"], "v-a");
    EXPECT_EQ(list[0]["installedSize"], 8000);
    EXPECT_EQ(list[1]["state"], "locked");
}

TEST_F(LibraryTest, ServerFailuresRejectAndA401IsAnAuthRejection) {
    ASSERT_TRUE(h.server().add_fault({{"path", "/api/channels"}, {"status", 503}, {"count", 1}}));
    // The server's own failure text is passed through unchanged.
    EXPECT_EQ(h.call("library"), (Answer{false, "Injected fault 503."}));
    store_credentials(h.app(), "no-such-session");
    // A session the server does not know gives the "auth:" prefix, which sets a sign-in failure
    // apart from other errors.
    EXPECT_EQ(h.call("library"), (Answer{false, "auth:Your sign-in expired. Sign in again to continue."}));
}

TEST(LibraryOrderTest, OnlyLiveAndTestAreKeptInTheServersOrder) {
    Harness h;
    hy::test::ScratchDir store;
    // The server offers three channels in the order beta, test, live. Only test and live are kept,
    // in the server's order rather than live first.
    hy::test::write_file(store / "db" / "channels.json",
                         R"([{"id":"beta","label":"Beta","build":null,"promotedAt":null},)"
                         R"({"id":"test","label":"Test","build":null,"promotedAt":null},)"
                         R"({"id":"live","label":"Live","build":null,"promotedAt":null}])");
    hy::devserver::testing::ServerOptions options;
    options.store = store.path();
    h.start_server(options);
    h.store_signed_in_token();
    h.start();
    auto list = entries(h);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "test");
    EXPECT_EQ(list[1]["id"], "live");
}

TEST(LocalLibraryTest, ReadsOnlyTheInstallFolders) {
    Harness h;
    // The server address points where connections are refused, so anything that reached the server
    // would fail. local_library still answers from disk.
    set_env("HY_LAUNCHER_SERVER", refused_address());
    h.start();
    auto list = entries(h, "local_library");
    ASSERT_EQ(list.size(), 2u);
    for (const auto& [index, id, label] : {std::tuple{0, "live", "Live"}, std::tuple{1, "test", "Test"}}) {
        EXPECT_EQ(list[index]["id"], id);
        EXPECT_EQ(list[index]["label"], label);
        EXPECT_EQ(list[index]["state"], "locked");
        EXPECT_EQ(list[index]["allowed"], false);
        EXPECT_EQ(list[index]["installed"], nullptr);
        EXPECT_EQ(list[index]["installedVersion"], "");
    }

    hy::core::Manifest manifest;
    manifest.format = 1;
    manifest.id = "build-7";
    manifest.version = "7.0";
    manifest.exe = "Halcyra.bin";
    // File sizes of 100 + 23 give the installedSize of 123 expected below. The chunk lists are
    // empty.
    manifest.files = {{"Halcyra.bin", 100, std::string(64, 'a'), {}}, {"data.pak", 23, std::string(64, 'b'), {}}};
    write_install_record(h.library() / "TEST", manifest);
    // A partly installed channel (records folder, no manifest) is the paused download it is, not a channel the
    // player has no access to: offline nothing says so.
    fs::create_directories(h.library() / "LIVE" / ".vantor");
    list = entries(h, "local_library");
    EXPECT_EQ(list[0]["state"], "resume");
    EXPECT_EQ(list[0]["allowed"], true);
    EXPECT_EQ(list[0]["installed"], nullptr);
    EXPECT_EQ(list[0]["installedSize"], 0);
    // Plain nlohmann::json sorts keys alphabetically; ordered_json keeps the answer's own key
    // order for the exact dump comparison.
    const auto ordered = nlohmann::ordered_json::parse(h.call("local_library").body);
    EXPECT_EQ(ordered[1].dump(), R"({"id":"test","label":"Test","allowed":true,"build":null,"installed":"build-7",)"
                                 R"("installedVersion":"7.0","installedSize":123,"downloadSize":0,"dir":")" +
                                     (h.library() / "TEST").string() + R"(","state":"offline"})");
}

}  // namespace
}  // namespace hy::app::test
