// Install planning on its own: statuses, reuse places, tasks and totals for folders set up by hand.
#include <gtest/gtest.h>

#include "../src/engine_internal.hpp"
#include "hy/core/posix_file_system.hpp"
#include "scenario.hpp"

namespace hy::test {
namespace {

using core::engine::ChunkTask;
using core::engine::FileStatus;
using core::engine::Plan;

constexpr std::size_t P = kTestPieceSize;

class EnginePlan : public ::testing::Test {
protected:
    Plan plan(const Build& build, bool verifyAll = false) {
        core::InstallOptions options;
        options.verifyAll = verifyAll;
        auto made = core::engine::make_plan(folder, build.manifest, options, progress, core::posix_file_system());
        EXPECT_TRUE(made.has_value());
        return made ? std::move(*made) : Plan{};
    }

    ScratchDir temp;
    fs::path folder = temp / "LIVE";
    core::JobProgress progress;
};

TEST_F(EnginePlan, APieceTwiceInOneFileAndOnceInAnotherIsPlannedOnceAndCountedOnce) {
    const std::string shared = filler(P, 1);
    const Build build = make_build("v1", {{"a", shared + filler(P, 2) + shared}, {"b", shared}});
    const Plan p = plan(build);
    EXPECT_EQ(p.firstTasks, (std::vector<ChunkTask>{{0, 0, 0}, {0, 1, P}}));
    EXPECT_EQ(p.repeatTasks, (std::vector<ChunkTask>{{0, 2, 2 * P}, {1, 0, 0}}));
    EXPECT_EQ(p.downloadTotal, build.stored_bytes());
    EXPECT_EQ(p.workTotal, 4 * P);
    EXPECT_EQ(progress.downloadTotal.load(), build.stored_bytes());
    EXPECT_EQ(progress.filesChecked.load(), 2u);
    EXPECT_EQ(p.needed, 4 * P + 64 * 1024 * 1024);
}

TEST_F(EnginePlan, VerifyAllMakesEveryFilePresentAndExpectsNoDownload) {
    const Build build = make_build("v1", {{"a", filler(2 * P, 1)}, {"b", filler(P, 2)}});
    ASSERT_TRUE(install(folder, build).has_value());
    const Plan p = plan(build, true);
    EXPECT_EQ(p.statuses, (std::vector<FileStatus>{FileStatus::Present, FileStatus::Present}));
    EXPECT_EQ(p.firstTasks.size(), 3u);
    EXPECT_EQ(p.downloadTotal, 0u);
    EXPECT_EQ(p.workTotal, 3 * P);
    EXPECT_EQ(p.needed, 64u * 1024 * 1024);
}

TEST_F(EnginePlan, FilesCopiedInByHandArePresentAndCounted) {
    const Build build = make_build("v1", {{"a", filler(2 * P, 1)}, {"b", filler(P, 2)}});
    for (const auto& [path, content] : build.contents) write_file(folder / path, content);
    const Plan p = plan(build);
    EXPECT_EQ(p.statuses, (std::vector<FileStatus>{FileStatus::Present, FileStatus::Present}));
    EXPECT_EQ(p.downloadTotal, build.stored_bytes());
}

TEST_F(EnginePlan, StatusFollowsTargetAndPartialFile) {
    const Build build = make_build("v1", {{"short", filler(P, 1)},
                                          {"exact", filler(P, 2)},
                                          {"folder", filler(P, 3)},
                                          {"link", filler(P, 4)},
                                          {"other-size", filler(P, 5)}});
    write_file(folder / "short.vtpart", std::string(P - 1, 'x'));
    write_file(folder / "exact.vtpart", std::string(P, 'x'));
    fs::create_directories(folder / "folder");
    write_file(temp.path() / "real", filler(P, 4));
    fs::create_symlink(temp.path() / "real", folder / "link");
    write_file(folder / "other-size", "small");
    const Plan p = plan(build);
    EXPECT_EQ(p.statuses, (std::vector<FileStatus>{FileStatus::New, FileStatus::Resume, FileStatus::New,
                                                   FileStatus::New, FileStatus::New}));
    // Only New files take free space.
    EXPECT_EQ(p.needed, 4 * P + 64 * 1024 * 1024);
}

TEST_F(EnginePlan, APieceKeepsItsFirstFourPlacesPreviousBuildFirst) {
    const std::string piece = filler(P, 9);
    std::vector<GameFile> old;
    for (int i = 0; i < 5; ++i) old.push_back({"old" + std::to_string(i), piece});
    ASSERT_TRUE(install(folder, make_build("v0", old)).has_value());
    const Build build = make_build("v1", {{"new", filler(P, 1) + piece}, {"old4", piece}});
    const Plan p = plan(build);
    const auto& list = p.locations.at(sha256_of(piece));
    ASSERT_EQ(list.count, 4u);
    for (std::uint8_t k = 0; k < 4; ++k) {
        EXPECT_EQ(*list.items[k].path, folder / ("old" + std::to_string(k)));
        EXPECT_EQ(list.items[k].offset, 0u);
    }
    // The piece lies in a previous-build file still at its size, so nothing is expected to be downloaded for it.
    EXPECT_EQ(p.downloadTotal, build.store.at(sha256_of(filler(P, 1))).size());
    EXPECT_EQ(p.statuses[1], FileStatus::Unchanged);
}

TEST(EngineLocations, AddKeepsDistinctPlacesUpToFour) {
    const fs::path a = "/x/a";
    const fs::path a2 = "/x//a";
    const fs::path b = "/x/b";
    core::engine::LocationList list;
    core::engine::add_chunk_location(list, a, 0);
    core::engine::add_chunk_location(list, a2, 0);  // the same place, spelt differently
    core::engine::add_chunk_location(list, a, 10);
    core::engine::add_chunk_location(list, b, 0);
    core::engine::add_chunk_location(list, b, 5);
    core::engine::add_chunk_location(list, b, 6);
    ASSERT_EQ(list.count, 4u);
    EXPECT_EQ(*list.items[3].path, b);
    EXPECT_EQ(list.items[3].offset, 5u);
}

}  // namespace
}  // namespace hy::test
