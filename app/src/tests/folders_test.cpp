// The folder commands through the page: opening folders, the folder dialog, free space, and uninstall with its
// refusals, its removing mark and its log line.
#include <gtest/gtest.h>

#include "faulty_files.hpp"
#include "game_builds.hpp"
#include "outside_process.hpp"

namespace hy::app {
namespace {

using nlohmann::json;
using test::Answer;
using test::Harness;

constexpr const char* kBusy = "Close Halcyra and stop any download first.";

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        h_.start_server();
        test::publish(
            h_, "u1",
            {{"Bin/Halcyra", "x"}, {"Content/a.pak", test::random_bytes(100'000, 4)}, {"Content/Deep/b.pak", "b"}});
        h_.store_signed_in_token();
        h_.use_files(files_);
        h_.start();
    }
    void install() {
        const json done = test::run_job(h_, "live", "install");
        ASSERT_TRUE(done["ok"]) << done;
    }
    Answer uninstall(const std::string& channel, bool saves) {
        return h_.call("uninstall", json{{"channel", channel}, {"removeSaves", saves}}.dump());
    }
    fs::path live() { return h_.library() / "LIVE"; }
    std::string live_state() {
        const Answer answer = h_.call("library");
        EXPECT_TRUE(answer.ok) << answer.body;
        for (const auto& entry : json::parse(answer.ok ? answer.body : "[]"))
            if (entry["id"] == "live") return entry["state"];
        return "";
    }

    // The back end's file system: the real one until a test breaks part of it.
    hy::test::FaultyFiles files_;
    Harness h_;
};

TEST_F(FolderTest, OpenFolderOpensOnlyFoldersThatExist) {
    const auto open = [&](const char* target) { return h_.call("open_folder", json{{"target", target}}.dump()); };
    EXPECT_EQ(open("LIVE"), (Answer{false, "Unknown folder"}));
    EXPECT_EQ(open("saves"), (Answer{false, "Unknown folder"}));
    EXPECT_EQ(open("test"), (Answer{false, "That folder does not exist yet."}));
    EXPECT_EQ(open("library"), (Answer{false, "That folder does not exist yet."}));

    EXPECT_EQ(open("logs"), (Answer{true, "null"}));
    install();
    EXPECT_EQ(open("live"), (Answer{true, "null"}));
    EXPECT_EQ(open("library"), (Answer{true, "null"}));
    EXPECT_EQ(h_.shell().opened(),
              (std::vector<std::string>{h_.logs().string(), live().string(), h_.library().string()}));

    // A file in a folder's place is never handed to the desktop, whose default action could run it.
    test::write_file(h_.library() / "TEST", "#!/bin/sh\n");
    EXPECT_EQ(open("test"), (Answer{false, "That folder does not exist yet."}));

    EXPECT_EQ(h_.shell().opened().size(), 3u);
}

// A desktop without a file manager: the player reads that, and where the folder is, in a sentence of their own;
// the desktop's reason, which speaks of handlers and names the folder as an address, goes to the log.
TEST_F(FolderTest, WithoutAFileManagerThePlayerIsToldWhereTheFolderIs) {
    install();
    const std::string reason = "No application is registered as handling this file";
    h_.shell().fail_opener("Could not open file://" + live().string() + ": " + reason);
    const std::string none = "No file manager is set up to open folders. ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"logs", none + "The logs are in " + h_.logs().string() + "."},
        {"library", none + "The game library is in " + h_.library().string() + "."},
        {"live", none + "Halcyra Live is in " + live().string() + "."},
    };
    for (const auto& [target, text] : cases) {
        EXPECT_EQ(h_.call("open_folder", json{{"target", target}}.dump()), (Answer{false, text}));
        EXPECT_TRUE(test::log_messages(h_).back().ends_with(reason)) << test::log_messages(h_).back();
    }
    EXPECT_TRUE(h_.shell().opened().empty());
}

TEST_F(FolderTest, PickFolderAsksTheDialogAndAnswersTheChoice) {
    const std::string missing = (h_.home() / "not-there").string();
    EXPECT_EQ(h_.call("pick_folder", json{{"start", missing}}.dump()), (Answer{true, "null"}));
    const std::string home = h_.home().string();
    h_.shell().answer_folder_dialog(home + "/Games");
    EXPECT_EQ(h_.call("pick_folder", json{{"start", home}}.dump()), (Answer{true, json(home + "/Games").dump()}));
    h_.shell().answer_folder_dialog("relative/choice");
    EXPECT_EQ(h_.call("pick_folder", json{{"start", home}}.dump()), (Answer{true, "null"}));
    using Dialog = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(h_.shell().folder_dialogs(), (std::vector<Dialog>{{"Choose the game library folder", std::nullopt},
                                                                {"Choose the game library folder", home},
                                                                {"Choose the game library folder", home}}));
}

TEST_F(FolderTest, FreeSpaceOfAPathOrItsNearestExistingAncestor) {
    const auto there = h_.call("free_space", json{{"path", h_.home().string()}}.dump());
    ASSERT_TRUE(there.ok) << there.body;
    EXPECT_GT(json::parse(there.body).get<std::uint64_t>(), 0u);
    const auto below = h_.call("free_space", json{{"path", (h_.home() / "a" / "b").string()}}.dump());
    ASSERT_TRUE(below.ok) << below.body;
    EXPECT_TRUE(json::parse(below.body).is_number_unsigned());
}

TEST_F(FolderTest, UninstallWithAndWithoutSaves) {
    install();
    test::write_file(live() / "Halcyra/Saved/slot1.sav", "progress");
    test::write_file(live() / "Content/a.pak.vtpart", "partial");
    EXPECT_EQ(uninstall("live", false), (Answer{true, "3"}));
    EXPECT_EQ(test::log_messages(h_).back(), "Uninstalled live: 3 files");
    EXPECT_EQ(test::read_game(live()), (test::GameFiles{{"Halcyra/Saved/slot1.sav", "progress"}}));
    EXPECT_FALSE(h_.state().removing.get());

    install();
    EXPECT_EQ(uninstall("live", true), (Answer{true, "3"}));
    EXPECT_EQ(test::log_messages(h_).back(), "Uninstalled live: 3 files, saves removed");
    EXPECT_FALSE(fs::exists(live()));

    EXPECT_EQ(uninstall("live", false), (Answer{true, "0"}));  // nothing left is nothing to do
}

TEST_F(FolderTest, UninstallRefusals) {
    install();
    AppState& state = h_.state();
    EXPECT_EQ(uninstall("LIVE", false), (Answer{false, "That channel does not exist."}));
    EXPECT_EQ(uninstall("../LIVE", false), (Answer{false, "That channel does not exist."}));

    state.job.set(Job{"test", "install", hy::core::make_cancel_flag()});
    EXPECT_EQ(uninstall("live", false), (Answer{false, kBusy}));
    state.job.set(std::nullopt);
    state.game.set("live");
    EXPECT_EQ(uninstall("live", false), (Answer{false, kBusy}));
    // A second removal while one runs is refused, so it cannot race the first over the same files.
    state.game.set(std::nullopt);
    state.removing.set("live");
    EXPECT_EQ(uninstall("live", false), (Answer{false, kBusy}));
    state.removing.set(std::nullopt);
    EXPECT_TRUE(fs::exists(live() / "Content/a.pak"));

    // The game of the other channel does not hinder.
    state.game.set("test");
    EXPECT_EQ(uninstall("live", false), (Answer{true, "3"}));
    state.game.set(std::nullopt);
}

// What the game slot does not know of keeps its folder from being removed under it: a game that outlived the
// launcher that started it (a program of the folder), told as the game, and any other program working in the
// folder (a player's shell), told by its name.
TEST_F(FolderTest, AProgramTheLauncherDidNotStartKeepsItsFolder) {
    install();
    fs::remove(live() / "Bin/Halcyra");
    fs::copy_file("/bin/sleep", live() / "Bin/Halcyra");
    const auto files = test::read_game(live());
    struct Holder {
        fs::path program;
        fs::path folder;
        std::string text;
    };
    const std::vector<Holder> holders = {
        {live() / "Bin/Halcyra", h_.home(), kBusy},
        {"/bin/sleep", live() / "Content/Deep", "sleep is using the Halcyra Live folder. Close it and try again."},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.program);
        test::OutsideProcess held(holder.program, {"30"}, holder.folder);
        EXPECT_EQ(uninstall("live", false), (Answer{false, holder.text}));
        EXPECT_EQ(test::read_game(live()), files);
        EXPECT_FALSE(h_.state().removing.get());
        EXPECT_EQ(uninstall("test", false), (Answer{true, "0"}));
    }
    EXPECT_EQ(uninstall("live", false), (Answer{true, "3"}));
}

TEST_F(FolderTest, AFailedRemovalKeepsWhatIsLeftAndClearsTheMark) {
    install();
    // A listed file that became a folder with content cannot be deleted as a file.
    fs::remove(live() / "Content/Deep/b.pak");
    test::write_file(live() / "Content/Deep/b.pak/inner", "x");
    const Answer failed = uninstall("live", false);
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.body.starts_with("Could not uninstall: ")) << failed.body;
    EXPECT_FALSE(h_.state().removing.get());
    EXPECT_TRUE(fs::exists(live() / ".vantor"));
    EXPECT_FALSE(test::log_messages(h_).back().starts_with("Uninstalled")) << test::log_messages(h_).back();

    // The channel shows what is on the disk, a partly installed build, never one ready to play; an install
    // mends it.
    EXPECT_EQ(live_state(), "resume");
    EXPECT_EQ(h_.call("launch", R"({"channel":"live"})"), (Answer{false, "Install the game first."}));
    fs::remove_all(live() / "Content/Deep/b.pak");
    install();
    EXPECT_EQ(live_state(), "ready");

    // Or, after another failure, a second removal finishes what the first left.
    fs::remove(live() / "Content/Deep/b.pak");
    test::write_file(live() / "Content/Deep/b.pak/inner", "x");
    ASSERT_FALSE(uninstall("live", false).ok);
    EXPECT_EQ(live_state(), "resume");
    fs::remove_all(live() / "Content/Deep/b.pak");
    EXPECT_TRUE(uninstall("live", false).ok);
    EXPECT_FALSE(fs::exists(live()));
    EXPECT_EQ(live_state(), "install");
}

// The removal works on the file system the launcher was given: when the installed build cannot be set aside, the
// player reads the system's reason and the game stays whole and ready to play.
TEST_F(FolderTest, AnUninstallThatCannotSetTheBuildAsideRemovesNothing) {
    install();
    const auto before = test::read_game(live());
    files_.failRenameTo = "removal.json";
    EXPECT_EQ(uninstall("live", true), (Answer{false, "Could not uninstall: Permission denied (os error 13)"}));
    EXPECT_EQ(test::read_game(live()), before);
    EXPECT_EQ(live_state(), "ready");
    EXPECT_FALSE(h_.state().removing.get());
    EXPECT_FALSE(test::log_messages(h_).back().starts_with("Uninstalled")) << test::log_messages(h_).back();

    files_.failRenameTo.reset();
    EXPECT_EQ(uninstall("live", true), (Answer{true, "3"}));
    EXPECT_FALSE(fs::exists(live()));
}

TEST_F(FolderTest, UninstallWhileAJobRunsIsRefusedAndTheJobFinishes) {
    install();
    ASSERT_TRUE(h_.server().add_fault({{"path", "/api/manifest/*"}, {"delayMs", 500}}));
    ASSERT_EQ(h_.call("start_job", R"({"channel":"live","kind":"verify"})"), (Answer{true, "null"}));
    EXPECT_EQ(uninstall("live", false), (Answer{false, kBusy}));
    ASSERT_TRUE(h_.shell().wait_for_event("job-done", 2));
    EXPECT_TRUE(json::parse(h_.shell().events_named("job-done").back().payload)["ok"]);
    EXPECT_TRUE(fs::exists(live() / "Content/a.pak"));
}

}  // namespace
}  // namespace hy::app
