// A job killed with SIGKILL, a first install and an update alike: during the transfer, and before every change
// that finishing makes to the disk. The folder then reads as ready to play only with the build's files and records
// that vouch for them, and the next job brings it to exactly the build, downloading only what no place in the
// folder held yet.
#include <gtest/gtest.h>

#include "faulty_files.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/core/records.hpp"
#include "hy/core/validate.hpp"
#include "killed_job.hpp"
#include "scenario.hpp"

namespace hy::test {
namespace {

std::string describe(const std::expected<core::JobReport, core::InstallError>& result) {
    return result ? core::job_report_to_json(*result) : core::install_error_message(result.error());
}

bool holds_piece(const fs::path& file, std::uint64_t offset, const core::ChunkRef& chunk) {
    const std::string bytes = read_file(file);
    return offset + chunk.size <= bytes.size() &&
           sha256_of(std::string_view(bytes).substr(offset, chunk.size)) == chunk.hash;
}

// Distinct pieces of `build` that no place the engine looks at holds: the file's own place in its target or its
// partial file, and the previous build's files where they still are.
std::size_t missing_pieces(const fs::path& folder, const Build& build, const Build* previous) {
    std::set<std::string> missing;
    for (const auto& chunk : build.store) missing.insert(chunk.first);
    auto look = [&](const core::FileEntry& file, bool partialToo) {
        const fs::path target = core::install_path(folder, file.path);
        std::uint64_t offset = 0;
        for (const core::ChunkRef& chunk : file.chunks) {
            if (holds_piece(target, offset, chunk) ||
                (partialToo && holds_piece(core::part_path(target), offset, chunk)))
                missing.erase(chunk.hash);
            offset += chunk.size;
        }
    };
    for (const auto& file : build.manifest.files) look(file, true);
    if (previous) {
        for (const auto& file : previous->manifest.files) look(file, false);
    }
    return missing.size();
}

// What the folder reads as after a kill: the launcher shows a channel as ready to play when the installed manifest
// is the build, so that manifest must come with the build's files and a state.json that vouches for each of them.
// Otherwise the folder reads as before the job: the previous build (an update to make), or partly installed.
void expect_reads_whole(const fs::path& folder, const Build& build, const Build* previous) {
    const auto manifest = core::read_installed_manifest(folder, core::posix_file_system());
    if (manifest != build.manifest) {
        if (previous) {
            EXPECT_EQ(manifest, previous->manifest) << "reads as neither build";
        } else {
            EXPECT_FALSE(manifest.has_value()) << "reads as another build";
            EXPECT_TRUE(fs::is_directory(folder / core::kRecordsFolder)) << "no longer reads as partly installed";
        }
        return;
    }
    std::string why;
    EXPECT_TRUE(holds_build(folder, build, &why)) << "ready to play without the build's files: " << why;
    const auto state = read_state(folder);
    ASSERT_TRUE(state.has_value()) << "ready to play without state.json";
    ASSERT_EQ(state->build, build.manifest.id) << "ready to play with the previous state.json";
    for (const auto& file : build.manifest.files) {
        const auto meta = core::posix_file_system().metadata(core::install_path(folder, file.path));
        ASSERT_TRUE(meta.has_value()) << file.path;
        const auto entry = state->files.find(core::lowercase_ascii(file.path));
        ASSERT_NE(entry, state->files.end()) << "ready to play, and state.json lacks " << file.path;
        EXPECT_EQ(entry->second, (core::FileState{file.size, meta->mtime_ns, file.sha256})) << file.path;
    }
}

// The job that follows a kill brings the folder to exactly the build, downloading only what no place held, puts
// on the disk whatever the killed job left (even bytes it only wrote into its files: found in place, they are
// flushed all the same) unless state.json already vouches for all of it (it is written only once they are on the
// disk), and leaves only the two records behind, no temporary of a record the kill cut short.
void expect_next_job_mends(const fs::path& folder, const Build& build, std::size_t missing) {
    const auto state = read_state(folder);
    const bool vouched = state && state->build == build.manifest.id;
    MemorySource source(build);
    core::JobProgress progress;
    FaultyFiles files;
    const auto resumed = install(folder, build, source, progress, {}, files);
    ASSERT_TRUE(resumed.has_value()) << describe(resumed);
    EXPECT_EQ(files.fileSystemFlushes.load(), vouched ? 0u : 1u);
    EXPECT_LE(source.calls(), vouched ? 0u : missing);
    expect_reads_whole(folder, build, nullptr);
    EXPECT_EQ(core::read_installed_manifest(folder, core::posix_file_system()), build.manifest);
    std::set<std::string> records;
    for (const auto& entry : fs::directory_iterator(folder / core::kRecordsFolder))
        records.insert(entry.path().filename().string());
    EXPECT_EQ(records, (std::set<std::string>{"manifest.json", "state.json"}));
}

struct Scenario {
    const char* name;
    bool update;
};
constexpr Scenario kScenarios[] = {{"first install", false}, {"update", true}};

TEST(EngineCrash, AJobKilledInItsTransferResumesToExactlyTheBuild) {
    const Build v1 = crash_build("v1");
    const Build v2 = crash_build("v2");
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        ScratchDir temp;
        const fs::path folder = temp / "LIVE";
        const Build& build = scenario.update ? v2 : v1;
        const Build* previous = scenario.update ? &v1 : nullptr;
        if (previous) {
            ASSERT_TRUE(install(folder, *previous).has_value());
        }

        ASSERT_EQ(kill_job_at(HY_CRASH_CHILD, folder, build.manifest.id, {Moment::Transfer}), KillOutcome::Killed);
        // What the killed job did is vouched for by no record: both still describe what was before.
        const auto state = read_state(folder);
        EXPECT_EQ(state.has_value(), scenario.update);
        if (state) {
            EXPECT_EQ(state->build, "v1");
        }
        expect_reads_whole(folder, build, previous);
        expect_next_job_mends(folder, build, missing_pieces(folder, build, previous));
        // A job over the finished folder finds nothing to do.
        MemorySource again(build);
        core::JobProgress progress;
        const auto checked = install(folder, build, again, progress, {.verifyAll = true});
        ASSERT_TRUE(checked.has_value()) << describe(checked);
        EXPECT_EQ(again.calls(), 0u);
    }
}

// A kill before every change that finishing makes to the disk, one after the other, until the job runs to its end:
// among the renames, the deletions of files that left the build, the flush, and every step of writing the two
// records. No kill leaves a folder that reads as ready to play with records that do not vouch for it, every piece
// is in place by then, and the next job mends whatever the kill left. The steps are taken in blocks, one test
// each, so that the tests run side by side; a block past the last step finds the job running to its end.
constexpr unsigned kStepsPerBlock = 8;
constexpr unsigned kMostSteps = 64;  // far more than finishing these builds takes

class EngineCrashFinishing : public ::testing::TestWithParam<std::tuple<bool, unsigned>> {};

TEST_P(EngineCrashFinishing, NoKillLeavesAFolderReadingAsReadyWithoutItsRecords) {
    const auto [update, first] = GetParam();
    const Build v1 = crash_build("v1");
    const Build v2 = crash_build("v2");
    const Build& build = update ? v2 : v1;
    const Build* previous = update ? &v1 : nullptr;
    for (unsigned step = first; step < first + kStepsPerBlock; ++step) {
        SCOPED_TRACE("killed before step " + std::to_string(step) + " of finishing");
        ScratchDir temp;
        const fs::path folder = temp / "LIVE";
        if (previous) {
            ASSERT_TRUE(install(folder, *previous).has_value());
        }

        const auto killed = kill_job_at(HY_CRASH_CHILD, folder, build.manifest.id, {Moment::Finishing, step});
        ASSERT_TRUE(killed.has_value()) << killed.error();
        if (*killed == KillOutcome::Finished) {
            EXPECT_GT(step, 10u) << "finishing made fewer changes than it must";
            expect_reads_whole(folder, build, nullptr);
            return;
        }
        expect_reads_whole(folder, build, previous);
        const std::size_t missing = missing_pieces(folder, build, previous);
        EXPECT_EQ(missing, 0u);
        expect_next_job_mends(folder, build, missing);
        if (HasFatalFailure()) return;
    }
    EXPECT_LT(first + kStepsPerBlock, kMostSteps) << "the job never ran to its end";
}

std::string block_name(const ::testing::TestParamInfo<std::tuple<bool, unsigned>>& block) {
    return std::string(std::get<0>(block.param) ? "Update" : "FirstInstall") + "FromStep" +
           std::to_string(std::get<1>(block.param));
}

INSTANTIATE_TEST_SUITE_P(Steps, EngineCrashFinishing,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(0u, kMostSteps, kStepsPerBlock)),
                         block_name);

}  // namespace
}  // namespace hy::test
