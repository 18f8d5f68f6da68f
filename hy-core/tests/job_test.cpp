/*
 * Checks the user-facing text of install jobs: phase names, the byte-to-phase mapping for unknown
 * values, the key order of a job report's JSON and the sentences made from each install error.
 * Each expected string is matched in full, so any change to wording or number formatting shows up
 * here.
 */
#include "hy/core/job.hpp"

#include <gtest/gtest.h>

namespace hy::core {
namespace {

TEST(JobContract, PhaseNamesAndUnknownBytes) {
    EXPECT_EQ(job_phase_name(JobPhase::Checking), "checking");
    EXPECT_EQ(job_phase_name(JobPhase::Done), "done");
    // Bytes 5 and 7 both map to the "idle" name, and a raw progress phase of 7 loads back as Idle.
    EXPECT_EQ(job_phase_name(std::uint8_t{5}), "idle");
    EXPECT_EQ(job_phase_name(std::uint8_t{7}), "idle");
    JobProgress p;
    p.phase = 7;
    EXPECT_EQ(p.load_phase(), JobPhase::Idle);
}

TEST(JobContract, ReportJsonKeepsKeyOrder) {
    // The report is built from seven values in field order, and the expected text shows the same
    // order as keys.
    EXPECT_EQ(job_report_to_json({1, 2, 3, 4, 5, 6, 7}),
              R"({"downloadedBytes":1,"downloadedChunks":2,"reusedBytes":3,"verifiedBytes":4,)"
              R"("filesWritten":5,"filesSkipped":6,"filesDeleted":7})");
}

TEST(JobContract, Sentences) {
    // Sizes are shown in decimal gigabytes with one decimal: 5,234,567,890 bytes reads as 5.2 GB
    // and 1,049,999,999 bytes rounds to 1.0 GB.
    EXPECT_EQ(install_error_message({InstallError::NotEnoughSpace{5'234'567'890, 1'049'999'999}}),
              "Not enough disk space: this needs 5.2 GB free and the drive has 1.0 GB.");
    EXPECT_EQ(install_error_message({InstallError::InvalidBuild{"the build has no files"}}),
              "This build cannot be installed: the build has no files.");
    EXPECT_EQ(install_error_message({InstallError::InUse{"game.pak"}}),
              "game.pak is in use. Close Halcyra and try again.");
    EXPECT_EQ(install_error_message({InstallError::Stopped{}}),
              "Stopped. Press the button again to pick up where it left off.");
    EXPECT_EQ(install_error_message({InstallError::SignInExpired{}}),
              "Your sign-in expired. Sign in again to keep downloading.");
}

}  // namespace
}  // namespace hy::core
