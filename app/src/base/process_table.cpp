// The process table read from /proc: "{id}/stat" for the name, the parent and the run state, the entry's owner for
// the user, "{id}/exe" and "{id}/cwd" for the program and the working folder. A process's end is waited for on a
// process descriptor where the system has them, else by looking again now and then.
#include "base/process_table.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "hy/core/clock.hpp"
#include "hy/core/util/unique_fd.hpp"

namespace hy::app {

namespace fs = std::filesystem;

namespace {

std::optional<int> process_id(std::string_view name) {
    int id = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (error != std::errc() || end != name.data() + name.size() || id <= 0) return std::nullopt;
    return id;
}

struct Stat {
    char state = 0;
    int parent = 0;
    std::string name;
};

// "{id} ({name}) {state} {parent} ...": the name may hold blanks and parentheses of its own, so the fields are read
// after the last closing parenthesis.
std::optional<Stat> read_stat(const fs::path& entry) {
    std::string text;
    {
        hy::core::UniqueFd file(::open((entry / "stat").c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) return std::nullopt;
        char buffer[512];
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        text.assign(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t opening = text.find('(');
    const std::size_t close = text.rfind(')');
    if (opening == std::string::npos || close == std::string::npos || close < opening || close + 4 > text.size())
        return std::nullopt;
    Stat stat;
    stat.name = text.substr(opening + 1, close - opening - 1);
    stat.state = text[close + 2];
    const char* from = text.data() + close + 4;
    const char* to = text.data() + text.size();
    if (std::from_chars(from, to, stat.parent).ec != std::errc()) return std::nullopt;
    return stat;
}

std::optional<fs::path> read_link(const fs::path& link) {
    std::error_code error;
    fs::path target = fs::read_symlink(link, error);
    if (error) return std::nullopt;
    return target;
}

// Gone, or ended and waiting for its parent to collect it.
bool has_ended(const fs::path& entry) {
    const auto stat = read_stat(entry);
    return !stat || stat->state == 'Z' || stat->state == 'X';
}

// Through the system call: the C library's declaration of it is not usable from C++ everywhere.
int open_process(int id) { return static_cast<int>(::syscall(SYS_pidfd_open, id, 0u)); }

// Waits on a process descriptor, which tells the end of any process, not only of a child. None when the system has
// no such descriptor for it (an older kernel, or a table that is not the system's).
std::optional<bool> wait_on_descriptor(int id, const std::stop_token& stop) {
    hy::core::UniqueFd process(open_process(id));
    if (!process) {
        if (errno == ESRCH) return true;
        return std::nullopt;
    }
    hy::core::UniqueFd stopped(::eventfd(0, EFD_CLOEXEC));
    if (!stopped) return std::nullopt;
    std::stop_callback wake(stop, [fd = stopped.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    });
    pollfd watched[2] = {{process.get(), POLLIN, 0}, {stopped.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (watched[0].revents != 0) return true;
        if (watched[1].revents != 0) return false;
    }
}

}  // namespace

SystemProcessTable::SystemProcessTable(fs::path root) : root_(std::move(root)) {}

int SystemProcessTable::self() const { return static_cast<int>(::getpid()); }

std::vector<ProcessEntry> SystemProcessTable::read() {
    std::vector<ProcessEntry> table;
    const uid_t user = ::getuid();
    std::error_code error;
    for (fs::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
        const fs::path& entry = it->path();
        const auto id = process_id(entry.filename().native());
        if (!id) continue;
        // A process that has gone meanwhile no longer answers: it is simply not listed.
        const auto stat = read_stat(entry);
        struct stat owner {};
        if (!stat || ::stat(entry.c_str(), &owner) != 0) continue;
        ProcessEntry process{*id, stat->parent, owner.st_uid == user, std::nullopt, std::nullopt, stat->name};
        if (process.ownUser) {
            process.program = read_link(entry / "exe");
            process.workingFolder = read_link(entry / "cwd");
        }
        table.push_back(std::move(process));
    }
    return table;
}

bool SystemProcessTable::wait_for_end(int id, std::stop_token stop) {
    const fs::path entry = root_ / std::to_string(id);
    if (root_ == "/proc")
        if (const auto ended = wait_on_descriptor(id, stop)) return *ended;
    using namespace std::chrono_literals;
    while (!has_ended(entry))
        if (hy::core::real_clock().wait_for(250ms, stop)) return false;
    return true;
}

ProcessTable& system_process_table() {
    static SystemProcessTable table;
    return table;
}

}  // namespace hy::app
