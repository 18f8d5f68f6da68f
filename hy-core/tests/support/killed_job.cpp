#include "killed_job.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "hy/core/posix_file_system.hpp"
#include "scenario.hpp"

extern char** environ;

namespace hy::test {

namespace {

constexpr std::array<std::pair<Moment, std::string_view>, 4> kMoments{{{Moment::Transfer, "transfer"},
                                                                       {Moment::Rename, "rename"},
                                                                       {Moment::Flush, "flush"},
                                                                       {Moment::Records, "records"}}};
constexpr std::size_t P = kTestPieceSize;
// Pieces the source hands out before a job is stopped in its transfer: fewer than an update downloads.
constexpr std::size_t kPiecesBeforeTheKill = 5;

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

class StoppingFlush : public core::FileSystemFlush {
public:
    StoppingFlush(std::unique_ptr<core::FileSystemFlush> real, Stop& stop) : real_(std::move(real)), stop_(stop) {}
    // The kill lands while the file system is being flushed or right after, never after the records.
    core::IoResult<> flush() override {
        stop_.tell();
        (void)real_->flush();
        stop_.here();
    }

private:
    std::unique_ptr<core::FileSystemFlush> real_;
    Stop& stop_;
};

class StoppingFiles : public core::ForwardingFileSystem {
public:
    StoppingFiles(Moment moment, Stop& stop)
        : ForwardingFileSystem(core::posix_file_system()), moment_(moment), stop_(stop) {}

    core::IoResult<> rename_over(const fs::path& from, const fs::path& to) override {
        if (moment_ == Moment::Rename && from.extension() == ".vtpart" && renames_.fetch_add(1) == 1) stop_.here();
        return ForwardingFileSystem::rename_over(from, to);
    }
    // state.json is written after manifest.json: the kill comes between them.
    core::IoResult<core::SharedFile> create_truncate(const fs::path& path) override {
        if (moment_ == Moment::Records && path.filename() == "state.tmp-write") stop_.here();
        return ForwardingFileSystem::create_truncate(path);
    }
    core::IoResult<std::unique_ptr<core::FileSystemFlush>> file_system_flush(
        std::span<const fs::path> folders) override {
        auto real = ForwardingFileSystem::file_system_flush(folders);
        if (moment_ != Moment::Flush || !real || !*real) return real;
        return std::make_unique<StoppingFlush>(std::move(*real), stop_);
    }

private:
    Moment moment_;
    Stop& stop_;
    std::atomic<int> renames_{0};
};

}  // namespace

std::string_view moment_name(Moment moment) {
    for (const auto& [m, name] : kMoments) {
        if (m == moment) return name;
    }
    return "?";
}

std::optional<Moment> moment_named(std::string_view name) {
    for (const auto& [m, n] : kMoments) {
        if (n == name) return m;
    }
    return std::nullopt;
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

int run_job_until(const fs::path& folder, std::string_view id, Moment moment, int fd) {
    const Build build = crash_build(id);
    Stop stop(fd);
    StoppingFiles files(moment, stop);
    MemorySource source(build);
    if (moment == Moment::Transfer) {
        source.on_answer([&stop](std::size_t count) {
            if (count == kPiecesBeforeTheKill) stop.here();
        });
    }
    core::JobProgress progress;
    (void)install(folder, build, source, progress, {.workers = 4}, files);
    return 1;
}

std::string kill_job_at(const fs::path& helper, const fs::path& folder, std::string_view id, Moment moment) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    ::fcntl(fds[1], F_SETFD, 0);  // the helper's end stays open in it
    std::string path = helper.string(), dir = folder.string(), build(id), when(moment_name(moment)),
                fd = std::to_string(fds[1]);
    char* argv[] = {path.data(), dir.data(), build.data(), when.data(), fd.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return "could not start " + path;
    }
    pollfd ready{fds[0], POLLIN, 0};
    char byte = 0;
    const bool reached = ::poll(&ready, 1, 120'000) == 1 && ::read(fds[0], &byte, 1) == 1;
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!reached) {
        return WIFEXITED(status) ? "the job ended (exit " + std::to_string(WEXITSTATUS(status)) + ") before the moment"
                                 : "the job never reached the moment";
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "" : "the job was not killed";
}

}  // namespace hy::test
