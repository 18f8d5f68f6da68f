// Removing an installed build, and the upward removal of emptied folders that installs share with it.
#include <gtest/gtest.h>

#include "faulty_files.hpp"
#include "hy/core/posix_file_system.hpp"
#include "scenario.hpp"

namespace hy::test {
namespace {

Build installed_build() {
    return make_build("v1", {{"Game.exe", "exe"}, {"Data/Maps/a.pak", filler(100, 1)}, {"Data/b.pak", "b"}});
}

class EngineUninstall : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(install(folder, installed_build()).has_value()); }

    ScratchDir temp;
    fs::path folder = temp / "LIVE";
};

TEST_F(EngineUninstall, RemovesListedFilesAndRecordsButKeepsSavesUnlessAsked) {
    for (const bool removeSaves : {false, true}) {
        SCOPED_TRACE(removeSaves ? "with saves" : "without saves");
        ASSERT_TRUE(install(folder, installed_build()).has_value());
        write_file(folder / "Halcyra/Saved/slot.sav", "s");
        write_file(folder / "Engine/Saved/config.ini", "c");
        write_file(folder / "Data/b.pak.vtpart", "partial");
        fs::remove(folder / "Game.exe");  // a listed file that is already gone is not counted

        const auto removed = core::uninstall_build(folder, removeSaves, core::posix_file_system());
        ASSERT_TRUE(removed.has_value()) << removed.error().text;
        EXPECT_EQ(*removed, 2u);
        EXPECT_FALSE(fs::exists(folder / ".vantor"));
        EXPECT_FALSE(fs::exists(folder / "Data"));
        if (removeSaves) {
            EXPECT_FALSE(fs::exists(folder));
        } else {
            EXPECT_EQ(game_files(folder), (std::set<std::string>{"Engine/Saved/config.ini", "Halcyra/Saved/slot.sav"}));
        }
    }
}

TEST_F(EngineUninstall, UnlistedFilesKeepTheFolder) {
    write_file(folder / "logs/crash.dmp", "dump");
    const auto removed = core::uninstall_build(folder, true, core::posix_file_system());
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, 3u);
    EXPECT_EQ(game_files(folder), (std::set<std::string>{"logs/crash.dmp"}));
}

TEST_F(EngineUninstall, WithoutAReadableManifestOnlyTheRecordsGo) {
    write_file(folder / ".vantor/manifest.json", "{}");
    const auto removed = core::uninstall_build(folder, false, core::posix_file_system());
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, 0u);
    EXPECT_FALSE(fs::exists(folder / ".vantor"));
    EXPECT_EQ(game_files(folder).size(), 3u);
}

// A hand-edited manifest.json naming a path outside the folder never makes the uninstall delete it.
TEST_F(EngineUninstall, APathTheRuleRefusesIsSkipped) {
    core::Manifest edited = installed_build().manifest;
    edited.files.insert(edited.files.begin(), core::FileEntry{"../keep.txt", 4, sha256_of("mine"), {}});
    write_file(folder / ".vantor/manifest.json", core::manifest_to_json(edited));
    write_file(temp.path() / "keep.txt", "mine");
    const auto removed = core::uninstall_build(folder, false, core::posix_file_system());
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, 3u);
    EXPECT_EQ(read_file(temp.path() / "keep.txt"), "mine");
    EXPECT_FALSE(fs::exists(folder));
}

// A removal that stops half-way leaves a folder that no longer reads as installed (its records stay, so it reads
// as partly installed), and a second removal finds what is left to remove; or an install mends it, and then only
// its own records are left in .vantor, where a later removal reads what to remove.
TEST_F(EngineUninstall, AFailedDeletionLeavesAPartlyInstalledFolderThatASecondRemovalOrAnInstallFinishes) {
    for (const bool mend : {false, true}) {
        SCOPED_TRACE(mend ? "mended by an install" : "removed again");
        ASSERT_TRUE(install(folder, installed_build()).has_value());
        // A listed path that is a non-empty folder cannot be deleted as a file.
        fs::remove(folder / "Data/b.pak");
        write_file(folder / "Data/b.pak/inside", "x");
        const auto removed = core::uninstall_build(folder, false, core::posix_file_system());
        ASSERT_FALSE(removed.has_value());
        EXPECT_EQ(removed.error().operation, "delete");
        EXPECT_EQ(removed.error().path, folder / "Data/b.pak");
        EXPECT_EQ(removed.error().text, core::IoFailure::os(EISDIR).text);
        EXPECT_FALSE(fs::exists(folder / "Game.exe"));
        EXPECT_FALSE(core::read_installed_manifest(folder, core::posix_file_system()));
        EXPECT_TRUE(fs::is_directory(folder / ".vantor"));
        fs::remove_all(folder / "Data/b.pak");

        if (mend) {
            ASSERT_TRUE(install(folder, installed_build()).has_value());
            std::string why;
            EXPECT_TRUE(holds_build(folder, installed_build(), &why)) << why;
            std::set<std::string> records;
            for (const auto& entry : fs::directory_iterator(folder / ".vantor"))
                records.insert(entry.path().filename().string());
            EXPECT_EQ(records, (std::set<std::string>{"manifest.json", "state.json"}));
            const auto again = core::uninstall_build(folder, false, core::posix_file_system());
            ASSERT_TRUE(again.has_value()) << again.error().text;
            EXPECT_EQ(*again, 3u);
        } else {
            write_file(folder / "Data/b.pak", "b");
            const auto again = core::uninstall_build(folder, false, core::posix_file_system());
            ASSERT_TRUE(again.has_value()) << again.error().text;
            EXPECT_EQ(*again, 1u);
        }
        EXPECT_FALSE(fs::exists(folder));
    }
}

// The installed manifest cannot be set aside: nothing is removed and the build is still installed.
TEST_F(EngineUninstall, AManifestThatCannotBeSetAsideRemovesNothing) {
    FaultyFiles files;
    files.failRenameTo = "removal.json";
    const auto removed = core::uninstall_build(folder, false, files);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().operation, "move");
    EXPECT_EQ(removed.error().path, folder / ".vantor/manifest.json");
    EXPECT_TRUE(core::read_installed_manifest(folder, core::posix_file_system()));
    EXPECT_EQ(game_files(folder).size(), 3u);
}

TEST(EngineEmptyDirs, RemovesEmptiedFoldersUpToButNeverTheRoot) {
    ScratchDir temp;
    const fs::path root = temp.path() / "root";
    fs::create_directories(root / "a/b/c");
    fs::create_directories(root / "x/y");
    write_file(root / "x/keep", "k");
    fs::create_directories(temp.path() / "outside/empty");

    struct Case {
        fs::path start;
        std::vector<fs::path> gone;
        std::vector<fs::path> kept;
    };
    const std::vector<Case> cases = {
        {root / "a/b/c", {root / "a"}, {root}},
        {root / "x/y", {root / "x/y"}, {root / "x"}},
        {temp.path() / "outside/empty", {}, {temp.path() / "outside/empty"}},
        {root / "../outside/empty", {}, {temp.path() / "outside/empty"}},
        {root, {}, {root}},
        {fs::path(), {}, {root}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start.string());
        core::remove_empty_dirs_upward(root, c.start, core::posix_file_system());
        for (const auto& p : c.gone) EXPECT_FALSE(fs::exists(p)) << p;
        for (const auto& p : c.kept) EXPECT_TRUE(fs::exists(p)) << p;
    }
}

}  // namespace
}  // namespace hy::test
