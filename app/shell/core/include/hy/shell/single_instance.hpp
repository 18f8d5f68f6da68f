// One launcher per user: a Unix socket in the abstract namespace, named from the identifier, "-sim" and the user
// id. Binding it is the lock (the kernel frees the name when the process ends or execs, the socket being
// close-on-exec); a later start connects to it, sends its arguments and working folder as one JSON object
// {"argv": […], "cwd": "…"} and exits. The first instance accepts only senders of its own user (SO_PEERCRED).
//
// Threads: `claim_or_hand_over` runs once, before the desktop is touched. `receive_second_start` is called on the
// main loop when the listening socket is readable; it never waits longer than a short time limit for a sender.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace hy::shell {

struct SecondStart {
    std::vector<std::string> argv;
    std::string cwd;
    bool operator==(const SecondStart&) const = default;
};

// Owns the listening socket of the first instance.
class InstanceListener {
public:
    explicit InstanceListener(int fd) : fd_(fd) {}
    InstanceListener(InstanceListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InstanceListener& operator=(InstanceListener&& other) noexcept;
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;
    ~InstanceListener();

    int fd() const { return fd_; }
    // Accepts one waiting sender and reads its message; none when nothing valid came (another user, a malformed
    // or too slow message, nothing waiting).
    std::optional<SecondStart> receive_second_start(std::chrono::milliseconds limit = std::chrono::seconds(1));

private:
    int fd_ = -1;
};

struct HandedOver {};

std::string instance_socket_name(std::string_view identifier, uid_t uid);

// Either this process is the first (the listener) or its message reached the first one (HandedOver). Retries for
// about five seconds while another start holds the name but does not accept yet.
std::expected<std::variant<InstanceListener, HandedOver>, std::string> claim_or_hand_over(std::string_view socket_name,
                                                                                          const SecondStart& message);

std::string encode_second_start(const SecondStart& message);
std::optional<SecondStart> decode_second_start(std::string_view json);

}  // namespace hy::shell
