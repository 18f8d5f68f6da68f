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

// P is the test piece size, so every expected size, offset and total below is a whole number of
// pieces plus the fixed 64 MiB margin.
constexpr std::size_t P = kTestPieceSize;

// Each test gets its own scratch folder, and its install target is LIVE inside it; progress stays
// the same object across every plan call in one test.
class EnginePlan : public ::testing::Test {
protected:
    // Calls make_plan on the real POSIX file system; if that fails, the test is marked failed and
    // an empty Plan comes back, so the checks that follow fail instead of dereferencing nothing.
    Plan plan(const Build& build, bool verifyAll = false) {
        core::InstallOptions options;
        options.verifyAll = verifyAll;
        // make_plan also writes into progress, which is why the first test can read downloadTotal
        // and filesChecked afterwards.
        auto made = core::engine::make_plan(folder, build.manifest, options, progress, core::posix_file_system());
        EXPECT_TRUE(made.has_value());
        return made ? std::move(*made) : Plan{};
    }

    ScratchDir temp;
    fs::path folder = temp / "LIVE";
    core::JobProgress progress;
};

// File a holds shared, piece 2, shared, and file b holds shared, so only two distinct pieces are
// first tasks; the third piece of a and the only piece of b become repeat tasks. The last value of
// each triple is the byte offset: 0, P, 2 * P, 0.
TEST_F(EnginePlan, APieceTwiceInOneFileAndOnceInAnotherIsPlannedOnceAndCountedOnce) {
    const std::string shared = filler(P, 1);
    const Build build = make_build("v1", {{"a", shared + filler(P, 2) + shared}, {"b", shared}});
    const Plan p = plan(build);
    EXPECT_EQ(p.firstTasks, (std::vector<ChunkTask>{{0, 0, 0}, {0, 1, P}}));
    EXPECT_EQ(p.repeatTasks, (std::vector<ChunkTask>{{0, 2, 2 * P}, {1, 0, 0}}));
    EXPECT_EQ(p.downloadTotal, build.stored_bytes());
    // workTotal counts every piece position, not just distinct pieces: three in a plus one in b
    // makes 4 * P.
    EXPECT_EQ(p.workTotal, 4 * P);
    EXPECT_EQ(progress.downloadTotal.load(), build.stored_bytes());
    EXPECT_EQ(progress.filesChecked.load(), 2u);
    // Both files are New, so needed is their sizes, 3 * P + P, plus the 64 MiB margin.
    EXPECT_EQ(p.needed, 4 * P + 64 * 1024 * 1024);
}

// After a full install, verifyAll marks both files Present rather than Unchanged. Their three
// distinct pieces are still tasks and count as work, but none is expected to download, and needed
// is only the margin.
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

// The files are at their sizes, but no install vouches for them, so the plan still expects the
// whole store to download; pieces found in place are only deducted later.
TEST_F(EnginePlan, FilesCopiedInByHandArePresentAndCounted) {
    const Build build = make_build("v1", {{"a", filler(2 * P, 1)}, {"b", filler(P, 2)}});
    for (const auto& [path, content] : build.contents) write_file(folder / path, content);
    const Plan p = plan(build);
    EXPECT_EQ(p.statuses, (std::vector<FileStatus>{FileStatus::Present, FileStatus::Present}));
    EXPECT_EQ(p.downloadTotal, build.stored_bytes());
}

// Only exact.vtpart, at the full size P, gives Resume. The one-byte-short partial, the directory,
// the symlink and the wrongly sized file all give New.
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

// Five old files hold the same piece. The list is capped at four places, and they are taken from
// the previous build first, so old0 to old3 at offset 0 fill it ahead of the new files.
TEST_F(EnginePlan, APieceKeepsItsFirstFourPlacesPreviousBuildFirst) {
    const std::string piece = filler(P, 9);
    std::vector<GameFile> old;
    for (int i = 0; i < 5; ++i) old.push_back({"old" + std::to_string(i), piece});
    ASSERT_TRUE(install(folder, make_build("v0", old)).has_value());
    const Build build = make_build("v1", {{"new", filler(P, 1) + piece}, {"old4", piece}});
    const Plan p = plan(build);
    // Locations are indexed by piece number, and pieceNumbers maps a piece's SHA-256 to that
    // number.
    const auto& list = p.locations[p.pieceNumbers.at(sha256_of(piece))];
    ASSERT_EQ(list.count, 4u);
    for (std::uint8_t k = 0; k < 4; ++k) {
        EXPECT_EQ(*list.items[k].path, folder / ("old" + std::to_string(k)));
        EXPECT_EQ(list.items[k].offset, 0u);
    }
    // The piece lies in a previous-build file still at its size, so nothing is expected to be downloaded for it.
    EXPECT_EQ(p.downloadTotal, build.store.at(sha256_of(filler(P, 1))).size());
    EXPECT_EQ(p.statuses[1], FileStatus::Unchanged);
}

// Everything a plan decides, with reuse places as the paths and offsets they name.
struct Decisions {
    std::vector<FileStatus> statuses;
    std::vector<std::vector<std::pair<std::string, std::uint64_t>>> places;  // per piece number
    std::vector<std::uint8_t> oldPieces;
    std::vector<ChunkTask> firstTasks, repeatTasks;
    std::vector<std::uint64_t> expected;  // per piece number: its stored size in the download total
    std::vector<std::size_t> departed;
    std::uint64_t workTotal = 0, downloadTotal = 0, needed = 0;

    // The defaulted equality compares every field in declaration order, so a single EXPECT_EQ
    // compares whole plans.
    bool operator==(const Decisions&) const = default;
};

// Replaces each location's path pointer with its native string, so two separately built plans
// compare by the places they name, not by pointer identity.
Decisions decisions_of(const Plan& p) {
    // Aggregate order must follow the field order; the two empty braces stand for places and
    // expected, which are filled below.
    Decisions d{p.statuses, {},         p.oldPieces, p.firstTasks,    p.repeatTasks,
                {},         p.departed, p.workTotal, p.downloadTotal, p.needed};
    for (const auto& list : p.locations) {
        auto& places = d.places.emplace_back();
        // Only the first count items of a list are filled, so the loop stops there.
        for (std::uint8_t k = 0; k < list.count; ++k)
            places.emplace_back(list.items[k].path->native(), list.items[k].offset);
    }
    for (const auto& copy : p.planned) d.expected.push_back(copy.expected);
    return d;
}

// A folder whose manifest.json holds exactly what this job would write there holds this very build, and is planned
// without reading that file as a manifest; the plan is the same as when the file, spelt otherwise, is read.
TEST_F(EnginePlan, TheInstalledBuildKnownByItsRecordIsPlannedAsWhenRead) {
    const std::string shared = filler(P, 1);
    const Build build = make_build("v1", {{"a", shared + filler(P, 2)},
                                          {"b", filler(P, 3) + shared},
                                          {"c", filler(P, 4)},
                                          {"d", filler(P, 5) + filler(P, 6) + shared}});
    for (const bool withRecord : {true, false}) {
        SCOPED_TRACE(withRecord ? "with state.json" : "without state.json");
        // Removing the folder makes each round start from a fresh install.
        fs::remove_all(folder);
        ASSERT_TRUE(install(folder, build).has_value());
        // Rewriting b with other content of the same size 2 * P leaves it Present, because its
        // size matches but no record vouches for it.
        write_file(folder / "b", filler(2 * P, 7));  // present at its size, not vouched for
        // Cutting d to P gives it another size, so it is New, while the first piece still there
        // stays a reuse place.
        fs::resize_file(folder / "d", P);            // present at another size: made anew, its first piece kept
        // Without state.json, the manifest alone must still show that this is the same build.
        if (!withRecord) fs::remove(folder / ".vantor" / "state.json");
        const Plan known = plan(build);
        ASSERT_TRUE(known.sameBuild);

        const fs::path installed = folder / ".vantor" / "manifest.json";
        // A leading space changes the file's bytes but not the JSON it parses to, so the plan
        // reads it as the previous manifest instead of seeing the same build.
        write_file(installed, " " + read_file(installed));
        const Plan read = plan(build);
        ASSERT_FALSE(read.sameBuild);
        ASSERT_TRUE(read.previous);
        EXPECT_EQ(*read.previous, build.manifest);
        EXPECT_EQ(decisions_of(known), decisions_of(read));
        EXPECT_EQ(known.statuses[1], FileStatus::Present);
        EXPECT_EQ(known.statuses[3], FileStatus::New);
    }
}

// Trace: a at 0 is kept, a2 at 0 is the same place and skipped, a at 10 and b at 0 are kept, b at
// 5 is the fourth, and b at 6 is dropped by the cap of four.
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
