#include "killed_job.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>

#include "hy/core/posix_file_system.hpp"
#include "scenario.hpp"

extern char** environ;

namespace hy::test {

namespace {

constexpr std::size_t P = kTestPieceSize;
// Pieces the source hands out before a job is stopped in its transfer: fewer than an update downloads.
constexpr std::size_t kPiecesBeforeTheKill = 5;
constexpr std::string_view kFinishing = "finishing-";

// Tells the test once, then keeps the calling thread here until the process is killed.
class Stop {
public:
    explicit Stop(int fd) : fd_(fd) {}
    void tell() {
        if (told_.exchange(true)) return;
        const char byte = 'k';
        while (::write(fd_, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    [[noreturn]] void here() {
        tell();
        for (;;) ::pause();
    }

private:
    int fd_;
    std::atomic<bool> told_{false};
};

// Counts the changes finishing makes to the disk and stops the job at the chosen one. Renames run on several
// threads at once, so which rename is the n-th may differ from run to run; the number of changes does not.
class Steps {
public:
    Steps(KillPoint point, const core::JobProgress& progress, Stop& stop)
        : point_(point), progress_(progress), stop_(stop) {}

    // Before a change: the job stops here when it is the chosen one.
    void before() {
        if (reached()) stop_.here();
    }
    // Whether this change is the chosen one (it is counted either way).
    bool reached() {
        if (point_.moment != Moment::Finishing || progress_.load_phase() != core::JobPhase::Finalizing) return false;
        return count_.fetch_add(1) == point_.step;
    }

private:
    KillPoint point_;
    const core::JobProgress& progress_;
    Stop& stop_;
    std::atomic<unsigned> count_{0};
};

// A record's temporary: its write and its flush are changes of their own.
class SteppingHandle : public core::ForwardingFileHandle {
public:
    SteppingHandle(core::SharedFile inner, Steps& steps) : ForwardingFileHandle(std::move(inner)), steps_(steps) {}
    core::IoResult<std::size_t> write_at(std::span<const std::byte> bytes, std::uint64_t offset) override {
        steps_.before();
        return ForwardingFileHandle::write_at(bytes, offset);
    }
    core::IoResult<> set_length(std::uint64_t length) override {
        steps_.before();
        return ForwardingFileHandle::set_length(length);
    }
    core::IoResult<> flush() override {
        steps_.before();
        return ForwardingFileHandle::flush();
    }

private:
    Steps& steps_;
};

class SteppingFlush : public core::FileSystemFlush {
public:
    SteppingFlush(std::unique_ptr<core::FileSystemFlush> real, Steps& steps, Stop& stop)
        : real_(std::move(real)), steps_(steps), stop_(stop) {}
    // The kill lands while the file system is being flushed or right after.
    core::IoResult<> flush() override {
        if (!steps_.reached()) return real_->flush();
        stop_.tell();
        (void)real_->flush();
        stop_.here();
    }

private:
    std::unique_ptr<core::FileSystemFlush> real_;
    Steps& steps_;
    Stop& stop_;
};

class SteppingFiles : public core::ForwardingFileSystem {
public:
    SteppingFiles(Steps& steps, Stop& stop)
        : ForwardingFileSystem(core::posix_file_system()), steps_(steps), stop_(stop) {}

    core::IoResult<core::SharedFile> create_truncate(const fs::path& path) override {
        steps_.before();
        auto file = ForwardingFileSystem::create_truncate(path);
        if (!file) return file;
        return std::make_shared<SteppingHandle>(std::move(*file), steps_);
    }
    core::IoResult<> create_directories(const fs::path& path) override {
        steps_.before();
        return ForwardingFileSystem::create_directories(path);
    }
    core::IoResult<> rename_over(const fs::path& from, const fs::path& to) override {
        steps_.before();
        return ForwardingFileSystem::rename_over(from, to);
    }
    core::IoResult<> remove_file(const fs::path& path) override {
        steps_.before();
        return ForwardingFileSystem::remove_file(path);
    }
    core::IoResult<> remove_empty_directory(const fs::path& path) override {
        steps_.before();
        return ForwardingFileSystem::remove_empty_directory(path);
    }
    core::IoResult<> remove_all(const fs::path& path) override {
        steps_.before();
        return ForwardingFileSystem::remove_all(path);
    }
    core::IoResult<> sync_directory(const fs::path& path) override {
        steps_.before();
        return ForwardingFileSystem::sync_directory(path);
    }
    core::IoResult<std::unique_ptr<core::FileSystemFlush>> file_system_flush(
        std::span<const fs::path> folders) override {
        auto real = ForwardingFileSystem::file_system_flush(folders);
        if (!real || !*real) return real;
        return std::make_unique<SteppingFlush>(std::move(*real), steps_, stop_);
    }

private:
    Steps& steps_;
    Stop& stop_;
};

}  // namespace

std::string kill_point_name(KillPoint point) {
    if (point.moment == Moment::Transfer) return "transfer";
    return std::string(kFinishing) + std::to_string(point.step);
}

std::optional<KillPoint> kill_point_named(std::string_view name) {
    if (name == "transfer") return KillPoint{Moment::Transfer, 0};
    if (!name.starts_with(kFinishing)) return std::nullopt;
    name.remove_prefix(kFinishing.size());
    unsigned step = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), step);
    if (error != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
    return KillPoint{Moment::Finishing, step};
}

Build crash_build(std::string_view id) {
    std::vector<GameFile> files{{"Bin/game", filler(6 * P + 10, 1)},
                                {"Data/a.pak", filler(16 * P, 2, true)},
                                {"Data/b.pak", filler(12 * P, 3)},
                                {"Data/old.pak", filler(4 * P, 4)},
                                {"empty.cfg", ""}};
    for (unsigned i = 0; i < 9; ++i) {
        files.push_back({"Maps/M" + std::to_string(i % 3) + "/part" + std::to_string(i) + ".dat",
                         filler(P / 2 + i * 300, 10 + i, i % 2 == 0)});
    }
    if (id == "v2") {
        files[1].content[5 * P + 7] ^= 0x5a;                                    // same size: corrected in place
        files[2].content += filler(3 * P, 5);                                   // grown: built anew from its old pieces
        files.erase(files.begin() + 3);                                         // dropped
        files.push_back({"Data/new.pak", filler(8 * P, 6)});                    // new
        files.back().content.replace(2 * P, P, files[1].content.substr(0, P));  // a piece a.pak holds too
        files[6].content += "changed";                                          // another size
    }
    return make_build(std::string(id), std::move(files), "bin/GAME");
}

int run_job_until(const fs::path& folder, std::string_view id, KillPoint point, int fd) {
    const Build build = crash_build(id);
    Stop stop(fd);
    core::JobProgress progress;
    Steps steps(point, progress, stop);
    SteppingFiles files(steps, stop);
    MemorySource source(build);
    if (point.moment == Moment::Transfer) {
        source.on_answer([&stop](std::size_t count) {
            if (count == kPiecesBeforeTheKill) stop.here();
        });
    }
    return install(folder, build, source, progress, {.workers = 4}, files) ? 0 : 1;
}

std::expected<KillOutcome, std::string> kill_job_at(const fs::path& helper, const fs::path& folder, std::string_view id,
                                                    KillPoint point) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("no pipe");
    ::fcntl(fds[1], F_SETFD, 0);  // the helper's end stays open in it
    std::string path = helper.string(), dir = folder.string(), build(id), when = kill_point_name(point),
                fd = std::to_string(fds[1]);
    char* argv[] = {path.data(), dir.data(), build.data(), when.data(), fd.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return std::unexpected("could not start " + path);
    }
    // The helper either tells of its point or ends, which closes its end of the pipe.
    pollfd ready{fds[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, 120'000);
    char byte = 0;
    const bool reached = polled == 1 && ::read(fds[0], &byte, 1) == 1;
    ::close(fds[0]);
    if (reached || polled != 1) ::kill(pid, SIGKILL);  // at its point, or stuck short of it
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (reached) {
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return KillOutcome::Killed;
        return std::unexpected("the job was not killed");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return KillOutcome::Finished;
    return std::unexpected(WIFEXITED(status) ? "the job failed (exit " + std::to_string(WEXITSTATUS(status)) + ")"
                                             : "the job never reached its point");
}

}  // namespace hy::test
