// One launcher per user: a lock file and a Unix socket file, both named from the identifier and "-sim", in a folder
// that only the user can enter (the runtime folder $XDG_RUNTIME_DIR, or where that is unset a folder in the user's
// own cache folder, which no other user can make; either is checked for owner and mode before use). A socket path
// longer than a socket address holds is reached through its folder's descriptor. Whoever holds the lock (flock,
// which the kernel lets go of when the process ends or execs, every descriptor being close-on-exec) is the first
// instance and listens on the socket; a later start connects, checks that the listener is of its own user
// (SO_PEERCRED), sends its arguments and working folder as one JSON object {"argv": […], "cwd": "…"}, waits for the
// answer "ok" and exits. The first instance hears only senders of its own user, and reads them on a thread of its
// own, so a sender that never finishes holds up no one. Reading starts right after the claim, long before the
// desktop is up: a second start is answered as soon as its message is read, and the message waits until the shell
// takes it. Both sides wait on the clock they are given: the second start for the first instance to take its
// message, the first instance (on the clock of the claim that made it) for a sender's message.
//
// Threads: `claim_single_instance` / `claim_or_hand_over` run once, before the desktop is touched. A listener is
// owned by one thread; once started, its reader thread reads senders (and the listener's clock) until the listener
// is destroyed. The deliverer is called on the reader thread, or on the thread that names it for messages kept
// until then, never two calls at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hy/context/folders.hpp"
#include "hy/core/clock.hpp"

namespace hy::shell {

// How long the first instance waits for a sender's message, and a second start for the first instance to take its
// own, unless they are told otherwise: a hang's. On a busy machine a first instance that is still starting takes
// seconds to answer, and a start that gave up sooner would fail and lose what it came to hand over; each waits as
// long as the other would wait for it.
inline constexpr std::chrono::milliseconds kSecondStartWait = std::chrono::seconds(30);

struct SecondStart {
    std::vector<std::string> argv;
    std::string cwd;
    bool operator==(const SecondStart&) const = default;
};

// Owns the first instance's lock, its listening socket and, once started, the thread that reads second starts.
class InstanceListener {
public:
    // `clock` must outlive the listener.
    InstanceListener(int lock_fd, int socket_fd, std::filesystem::path socket_path,
                     core::Clock& clock = core::real_clock());
    InstanceListener(InstanceListener&&) noexcept;
    InstanceListener& operator=(InstanceListener&&) noexcept;
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;
    // Stops the reader, removes the socket file and lets go of the lock.
    ~InstanceListener();

    // Starts the reader thread. Each sender of this user that sends one valid message within `limit` of
    // connecting is answered "ok" and its message given to the deliverer, or kept for it until `deliver_to` names
    // one; any other sender is dropped. Senders are read side by side, so one that is slow or silent delays none
    // of the others. Fails only when the thread's wake-up pipe cannot be made, or when it was started already.
    std::expected<void, std::string> start(std::chrono::milliseconds limit = kSecondStartWait);
    // Gives the messages kept so far to `deliver`, in the order they came, then every later one as it is read.
    void deliver_to(std::function<void(SecondStart)> deliver);
    // Both at once.
    std::expected<void, std::string> start(std::function<void(SecondStart)> deliver,
                                           std::chrono::milliseconds limit = kSecondStartWait);

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct HandedOver {};

// Why this start neither became the first instance nor handed over. `running` says that a first instance holds the
// lock (so this start must not run beside it); otherwise the rendezvous itself could not be used.
struct ClaimError {
    bool running = false;
    std::string text;
};

// Either this process is the first (the listener, which keeps `clock`) or its message reached the first one
// (HandedOver). While the lock is held by another process that does not take the message, it tries again until
// `patience` has passed on `clock`; a socket file that nobody listens on any more is replaced by the next first
// instance.
std::expected<std::variant<InstanceListener, HandedOver>, ClaimError> claim_or_hand_over(
    const std::filesystem::path& socket_path, const SecondStart& message,
    std::chrono::milliseconds patience = kSecondStartWait, core::Clock& clock = core::real_clock());

// The socket's path for `identifier` in the user's folder (see `instance_folder`).
std::expected<std::filesystem::path, std::string> instance_socket_path(
    std::string_view identifier, const context::Environment& env = context::process_environment());

// `claim_or_hand_over` at `instance_socket_path`, with the patience of `kSecondStartWait`.
std::expected<std::variant<InstanceListener, HandedOver>, ClaimError> claim_single_instance(
    std::string_view identifier, const SecondStart& message,
    const context::Environment& env = context::process_environment(), core::Clock& clock = core::real_clock());

// The folder of the user's single-instance files: $XDG_RUNTIME_DIR when it is set to an absolute path, otherwise
// "instance" in the launcher's cache folder (hy::context::cache_folder), made with mode 0700 when it is missing,
// as are the folders on the way there. Either way it must pass `check_private_folder`. Not /tmp: another user can
// make a folder of any name there first, and the single instance would then be off.
std::expected<std::filesystem::path, std::string> instance_folder(
    const context::Environment& env = context::process_environment());

// Makes `folder` with mode 0700 when it is missing, then checks it.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder, uid_t uid);

// Refuses a folder that is a symbolic link or not a folder, that `uid` does not own, or that its group or others
// may enter, read or write.
std::expected<void, std::string> check_private_folder(const std::filesystem::path& folder, uid_t uid);

std::string encode_second_start(const SecondStart& message);
std::optional<SecondStart> decode_second_start(std::string_view json);

}  // namespace hy::shell
