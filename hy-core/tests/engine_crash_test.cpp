// A job killed with SIGKILL at any moment, a first install and an update alike: during the transfer, among the
// renames, during the flush of the file system, between the two records. The records never vouch for what the
// killed job did, and the next job brings the folder to exactly the build, downloading only what no place in the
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

TEST(EngineCrash, AJobKilledAtAnyMomentResumesToExactlyTheBuild) {
    const Build v1 = crash_build("v1");
    const Build v2 = crash_build("v2");
    for (const bool update : {false, true}) {
        for (const Moment moment : {Moment::Transfer, Moment::Rename, Moment::Flush, Moment::Records}) {
            SCOPED_TRACE(std::string(update ? "update, " : "first install, ") + std::string(moment_name(moment)));
            ScratchDir temp;
            const fs::path folder = temp / "LIVE";
            const Build& build = update ? v2 : v1;
            if (update) {
                ASSERT_TRUE(install(folder, v1).has_value());
            }

            ASSERT_EQ(kill_job_at(HY_CRASH_CHILD, folder, build.manifest.id, moment), "");
            // What the killed job did is vouched for by no record: state.json still describes what was before.
            const auto state = read_state(folder);
            if (update) {
                ASSERT_TRUE(state.has_value());
                EXPECT_EQ(state->build, "v1");
            } else {
                EXPECT_FALSE(state.has_value());
            }
            const auto manifest = core::read_installed_manifest(folder, core::posix_file_system());
            if (moment == Moment::Records) {
                EXPECT_EQ(manifest, build.manifest);
            } else if (update) {
                EXPECT_EQ(manifest, v1.manifest);
            } else {
                EXPECT_FALSE(manifest.has_value());
            }
            const std::size_t missing = missing_pieces(folder, build, update ? &v1 : nullptr);
            if (moment != Moment::Transfer) {
                EXPECT_EQ(missing, 0u);
            }

            // Whatever the killed job left, even bytes it only wrote into its files, is on the disk before the
            // records vouch for it: found in place, it is flushed all the same.
            MemorySource source(build);
            core::JobProgress progress;
            FaultyFiles files;
            const auto resumed = install(folder, build, source, progress, {}, files);
            ASSERT_TRUE(resumed.has_value()) << describe(resumed);
            EXPECT_EQ(files.fileSystemFlushes.load(), 1u);
            EXPECT_LE(source.calls(), missing);
            std::string why;
            EXPECT_TRUE(holds_build(folder, build, &why)) << why;
            EXPECT_EQ(core::read_installed_manifest(folder, core::posix_file_system()), build.manifest);
            const auto after = read_state(folder);
            ASSERT_TRUE(after.has_value());
            EXPECT_EQ(after->build, build.manifest.id);
            for (const auto& file : build.manifest.files) {
                const auto meta = core::posix_file_system().metadata(core::install_path(folder, file.path));
                ASSERT_TRUE(meta.has_value()) << file.path;
                EXPECT_EQ(after->files.at(core::lowercase_ascii(file.path)),
                          (core::FileState{file.size, meta->mtime_ns, file.sha256}))
                    << file.path;
            }
            std::set<std::string> records;
            for (const auto& entry : fs::directory_iterator(folder / core::kRecordsFolder))
                records.insert(entry.path().filename().string());
            EXPECT_EQ(records, (std::set<std::string>{"manifest.json", "state.json"}));
            // A job over the finished folder finds nothing to do.
            MemorySource again(build);
            const auto checked = install(folder, build, again, progress, {.verifyAll = true});
            ASSERT_TRUE(checked.has_value()) << describe(checked);
            EXPECT_EQ(again.calls(), 0u);
        }
    }
}

}  // namespace
}  // namespace hy::test
