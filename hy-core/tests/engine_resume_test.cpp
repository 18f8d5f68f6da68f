// Interrupted jobs: a stop in the middle of the transfer and the resume that follows it with the bytes it still
// expects to download, and an update whose target is a running executable.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "hy/core/posix_file_system.hpp"
#include "scenario.hpp"

extern char** environ;

namespace hy::test {
namespace {

using core::InstallError;
using core::JobReport;

constexpr std::size_t P = kTestPieceSize;

std::string describe(const std::expected<JobReport, InstallError>& result) {
    return result ? core::job_report_to_json(*result) : core::install_error_message(result.error());
}

// The first job is stopped after K pieces have arrived; every piece it received was written before its worker
// looked at the flag again. The second job finds those pieces in place and downloads only the rest.
TEST(EngineResume, AStoppedJobResumesWithOnlyTheMissingPieces) {
    ScratchDir temp;
    const fs::path folder = temp / "LIVE";
    const Build build = make_build("v1", {{"Game.exe", filler(12 * P, 1)},
                                          {"Data/a.pak", filler(20 * P, 2, true)},
                                          {"Data/b.pak", filler(9 * P + 5, 3)}});
    constexpr std::size_t K = 10;
    JobOptions first{.workers = 4};
    MemorySource stopping(build);
    stopping.on_answer([cancel = first.cancel](std::size_t count) {
        if (count == K) cancel->request_stop();
    });
    core::JobProgress progress;
    const auto stopped = install(folder, build, stopping, progress, first);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), InstallError{InstallError::Stopped{}});
    EXPECT_EQ(progress.load_phase(), core::JobPhase::Transferring);
    EXPECT_FALSE(core::read_installed_manifest(folder, core::posix_file_system()).has_value());
    const std::size_t fetched = stopping.calls();
    EXPECT_GE(fetched, K);
    EXPECT_LT(fetched, build.store.size());
    EXPECT_EQ(progress.downloaded.load(), stopping.bytes_served());

    MemorySource resuming(build);
    core::JobProgress again;
    const auto result = install(folder, build, resuming, again);
    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_EQ(resuming.calls(), build.store.size() - fetched);
    EXPECT_EQ(result->downloadedChunks, build.store.size() - fetched);
    EXPECT_EQ(result->downloadedBytes, build.stored_bytes() - stopping.bytes_served());
    EXPECT_EQ(result->verifiedBytes, progress.workDone.load());
    EXPECT_EQ(result->filesWritten, 3u);
    std::string why;
    EXPECT_TRUE(holds_build(folder, build, &why)) << why;
}

// A record's temporary that a killed job left half-written goes with the next job, even one that is stopped
// before it writes any record.
TEST(EngineResume, ARecordsTemporaryLeftByAKilledJobGoesWithTheNextJob) {
    ScratchDir temp;
    const fs::path folder = temp / "LIVE";
    const Build build = make_build("v1", {{"Game.exe", filler(3 * P, 1)}});
    write_file(folder / ".vantor/state.tmp-write", "{\n  \"build\": \"v0\",\n  \"fil");
    write_file(folder / ".vantor/manifest.tmp-write", "{\"format\":1,");
    JobOptions stopped;
    stopped.cancel->request_stop();
    MemorySource source(build);
    core::JobProgress progress;
    ASSERT_EQ(install(folder, build, source, progress, stopped).error(), InstallError{InstallError::Stopped{}});
    EXPECT_FALSE(fs::exists(folder / ".vantor/state.tmp-write"));
    EXPECT_FALSE(fs::exists(folder / ".vantor/manifest.tmp-write"));
    EXPECT_TRUE(fs::is_directory(folder / ".vantor"));
}

// What the progress record says is still to download, read as the progress reporter reads it: the downloaded
// counter first, then the total, never less than the downloaded bytes.
struct DownloadReading {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::uint64_t left() const { return total - downloaded; }
};

DownloadReading read_download(const core::JobProgress& progress) {
    DownloadReading reading;
    reading.downloaded = progress.downloaded.load();
    reading.total = std::max(progress.downloadTotal.load(), reading.downloaded);
    return reading;
}

// A job that finds pieces already in place expects to download only the others: each piece found takes its stored
// size off the download total, so the total shown ends equal to the bytes fetched, and the bytes left (what the
// time left divides by the speed) only ever fall. The first job is stopped after K pieces; the pieces it wrote are
// the first K, so a resume on one worker checks them before its first download, which must already see the total
// the job ends with. Files copied in by hand, one piece of them damaged, are expected in full by the plan and
// found in place but for that piece.
TEST(EngineResume, APieceFoundInPlaceLeavesTheBytesStillToDownload) {
    const Build build = make_build("v1", {{"Game.exe", filler(12 * P, 1)},
                                          {"Data/a.pak", filler(20 * P, 2, true)},
                                          {"Data/b.pak", filler(9 * P + 5, 3)}});
    constexpr std::size_t K = 10;
    enum class Start { StoppedInstall, CopiedByHand };
    struct Case {
        const char* name;
        Start start;
        unsigned workers;
    };
    for (const Case& c : {Case{"stopped install, one worker", Start::StoppedInstall, 1},
                          Case{"stopped install, four workers", Start::StoppedInstall, 4},
                          Case{"copied by hand", Start::CopiedByHand, 4}}) {
        SCOPED_TRACE(c.name);
        ScratchDir temp;
        const fs::path folder = temp / "LIVE";
        if (c.start == Start::StoppedInstall) {
            JobOptions first{.workers = 1};
            MemorySource stopping(build);
            stopping.on_answer([cancel = first.cancel](std::size_t count) {
                if (count == K) cancel->request_stop();
            });
            core::JobProgress progress;
            ASSERT_EQ(install(folder, build, stopping, progress, first).error(), InstallError{InstallError::Stopped{}});
            ASSERT_EQ(stopping.calls(), K);
        } else {
            for (const auto& [path, content] : build.contents) write_file(folder / path, content);
            std::string damaged = build.contents.at("Data/b.pak");
            damaged[4 * P + 1] ^= 0x11;
            write_file(folder / "Data/b.pak", damaged);
        }

        MemorySource resuming(build);
        core::JobProgress progress;
        std::mutex mutex;
        std::vector<DownloadReading> readings;  // guarded by mutex; one at every piece fetched
        resuming.on_answer([&](std::size_t) {
            std::lock_guard lock(mutex);
            readings.push_back(read_download(progress));
        });
        const auto result = install(folder, build, resuming, progress, {.workers = c.workers});
        ASSERT_TRUE(result.has_value()) << describe(result);
        std::string why;
        EXPECT_TRUE(holds_build(folder, build, &why)) << why;
        const std::uint64_t fetched = resuming.bytes_served();
        EXPECT_EQ(c.start == Start::CopiedByHand ? resuming.calls() : build.store.size() - resuming.calls(),
                  c.start == Start::CopiedByHand ? 1u : K);
        EXPECT_EQ(progress.downloaded.load(), fetched);
        EXPECT_EQ(progress.downloadTotal.load(), fetched) << "the total shown at the end is what was fetched";
        ASSERT_FALSE(readings.empty());
        for (std::size_t i = 1; i < readings.size(); ++i) {
            EXPECT_LE(readings[i].left(), readings[i - 1].left()) << "the bytes left rose at fetch " << i;
        }
        if (c.start == Start::StoppedInstall && c.workers == 1) {
            std::vector<std::uint64_t> totals;
            for (const DownloadReading& reading : readings) totals.push_back(reading.total);
            EXPECT_EQ(totals, std::vector<std::uint64_t>(totals.size(), fetched)) << "the total at every fetch";
        }
    }
}

class RunningGame {
public:
    explicit RunningGame(const fs::path& exe) {
        std::string path = exe.string();
        std::string seconds = "60";
        char* argv[] = {path.data(), seconds.data(), nullptr};
        started_ = posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) == 0;
    }
    ~RunningGame() { stop(); }
    bool started() const { return started_; }
    void stop() {
        if (!started_) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        started_ = false;
    }

private:
    pid_t pid_ = 0;
    bool started_ = false;
};

// Linux refuses to open a running program for writing (ETXTBSY); the player reads the in-use sentence and the
// install stays as it was. Once the game has ended, the same update goes through.
TEST(EngineResume, AnUpdateOfARunningExecutableReportsItInUse) {
    const std::string program = read_file("/bin/sleep");
    ASSERT_FALSE(program.empty());
    ScratchDir temp;
    const fs::path folder = temp / "LIVE";
    const Build v1 = make_build("v1", {{"Bin/game", program}, {"data.pak", filler(P, 1)}}, "bin/GAME");
    ASSERT_TRUE(install(folder, v1).has_value());

    RunningGame game(folder / "Bin/game");
    ASSERT_TRUE(game.started());
    std::string patched = program;
    patched.back() ^= 0x01;  // same size: the target is corrected in place
    const Build v2 = make_build("v2", {{"Bin/game", patched}, {"data.pak", filler(P, 1)}}, "bin/GAME");
    const auto refused = install(folder, v2);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), InstallError{InstallError::InUse{"game"}});
    EXPECT_EQ(core::read_installed_manifest(folder, core::posix_file_system()), v1.manifest);
    EXPECT_EQ(read_file(folder / "Bin/game"), program);

    game.stop();
    const auto result = install(folder, v2);
    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_EQ(result->downloadedChunks, 1u);
    std::string why;
    EXPECT_TRUE(holds_build(folder, v2, &why)) << why;
}

}  // namespace
}  // namespace hy::test
