// The POSIX bodies of the process-wide settings and of the random source.
#include "hy/core/system.hpp"

#include "hy/core/file_system.hpp"

#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace hy::core {
namespace {

// Read in a forked child, where only lock-free atomics are safe to touch.
std::atomic<bool> gRaised{false};
// Hold the limit as it was before the raise, and mean something only while gRaised is true; the
// static_assert below keeps them lock-free, so a forked child can read them.
std::atomic<rlim_t> gOriginalSoft{0};
std::atomic<rlim_t> gOriginalHard{0};
static_assert(std::atomic<rlim_t>::is_always_lock_free);

// GLib and libdbus read this address as "no bus here": they fail at once instead of starting one.
constexpr const char* kNoBusAddress = "disabled:";
constexpr std::string_view kSessionBusVariable = "DBUS_SESSION_BUS_ADDRESS";
// Set once the placeholder address is written, so that session_bus_present reports no bus even
// though the variable is now non-empty.
std::atomic<bool> gBusHidden{false};

// The names the program set for itself. Written only before other threads start, read on any thread after.
constexpr std::size_t kMaxOwnNames = 8;
std::array<std::string, kMaxOwnNames> gOwnNames;
// Published after the name is stored in its slot, so a reader that loads the count sees only
// filled slots.
std::atomic<std::size_t> gOwnCount{0};

// Sets the variable with overwrite and records its name once. A name already recorded is set again
// without taking a slot. A new name is refused, with the environment untouched, once all eight
// slots are used. A failing setenv also returns false.
bool set_own(std::string_view name, const char* value) {
    const std::size_t count = gOwnCount.load();
    const bool known = std::find(gOwnNames.begin(), gOwnNames.begin() + count, name) != gOwnNames.begin() + count;
    if ((!known && count == kMaxOwnNames) || ::setenv(std::string(name).c_str(), value, 1) != 0) return false;
    if (known) return true;
    gOwnNames[count] = std::string(name);
    gOwnCount.store(count + 1);
    return true;
}

// Only an absolute XDG_RUNTIME_DIR counts. Any entry named "bus" there that stat can reach is
// taken as the bus, whatever its file type.
bool runtime_folder_has_bus() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return false;
    struct stat info {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0;
}

// Maps RLIM_INFINITY to UINT64_MAX, so an unlimited limit compares as the largest value.
std::uint64_t limit_value(rlim_t value) {
    return value == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(value);
}

}  // namespace

std::optional<OpenFileLimit> open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    return OpenFileLimit{limit_value(limit.rlim_cur), limit_value(limit.rlim_max)};
}

void raise_open_file_limit() {
    rlimit limit{};
    // Does nothing when the limit was already raised, cannot be read, or the soft limit already
    // equals the hard one. Example: soft 1024 with hard 524288 becomes 524288 for both.
    if (gRaised.load() || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
    // The originals are stored only after setrlimit succeeds, so a failed raise is never reported
    // as one.
    gOriginalSoft.store(limit.rlim_cur);
    gOriginalHard.store(limit.rlim_max);
    gRaised.store(true);
}

std::optional<OpenFileLimit> original_open_file_limit() {
    if (!gRaised.load()) return std::nullopt;
    return OpenFileLimit{limit_value(gOriginalSoft.load()), limit_value(gOriginalHard.load())};
}

void restore_open_file_limit() {
    if (!gRaised.load()) return;
    const rlimit original{gOriginalSoft.load(), gOriginalHard.load()};
    // gRaised is cleared only on success, so a failed restore keeps the originals for a later
    // attempt.
    if (::setrlimit(RLIMIT_NOFILE, &original) == 0) gRaised.store(false);
}

// With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the process.
void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

// Touches only atomics and system calls, and ignores every failure, because the caller cannot act
// on one in the child.
void restore_process_defaults_in_child() noexcept {
    if (gRaised.load()) {
        const rlimit original{gOriginalSoft.load(), gOriginalHard.load()};
        (void)::setrlimit(RLIMIT_NOFILE, &original);
    }
    // Every signal, not only SIGPIPE: whatever else the program ignores would stay ignored across the exec, and a
    // handler of the program must not run in the child before it.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // SIGKILL and SIGSTOP are skipped because their handling cannot be changed.
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) (void)::sigaction(signal, &action, nullptr);
}

bool hide_absent_session_bus() {
    const std::string variable(kSessionBusVariable);
    const char* address = std::getenv(variable.c_str());
    // Leaves a non-empty address or an existing runtime socket alone and reports false for both.
    if ((address != nullptr && address[0] != '\0') || runtime_folder_has_bus()) return false;
    if (!set_own(kSessionBusVariable, kNoBusAddress)) return false;
    gBusHidden.store(true);
    return true;
}

bool set_for_the_program(std::string_view name, std::string_view value) {
    const std::string variable(name);
    // A name already in the environment is refused even when its value is empty, so a value the
    // user gave is never replaced.
    if (variable.empty() || variable.find('=') != std::string::npos || std::getenv(variable.c_str()) != nullptr)
        return false;
    return set_own(name, std::string(value).c_str());
}

bool session_bus_present() {
    // The hidden case must be checked first: the placeholder would otherwise read as a present
    // address.
    if (gBusHidden.load()) return false;
    const char* address = std::getenv(std::string(kSessionBusVariable).c_str());
    return (address != nullptr && address[0] != '\0') || runtime_folder_has_bus();
}

// Takes a "NAME=value" entry, and an entry without '=' is never matched. Example: after hiding the
// bus, "DBUS_SESSION_BUS_ADDRESS=disabled:" returns true.
bool left_to_the_program(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name.size() == entry.size()) return false;
    const std::size_t count = gOwnCount.load();
    for (std::size_t i = 0; i < count; ++i)
        if (gOwnNames[i] == name) return true;
    return false;
}

std::expected<void, std::string> system_random_bytes(std::span<std::byte> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may fill less than asked, so the loop keeps going until every byte is filled,
        // and an interrupted call is retried. An empty span returns success without any call.
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoFailure::os(errno).text);
        }
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace hy::core
