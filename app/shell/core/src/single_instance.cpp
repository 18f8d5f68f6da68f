#include "hy/shell/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

namespace hy::shell {

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kAttempts = 50;
constexpr auto kRetryPause = std::chrono::milliseconds(100);

std::pair<sockaddr_un, socklen_t> abstract_address(std::string_view name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading NUL puts the name in the abstract namespace: no file, nothing stale after a crash.
    const std::size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)};
}

std::string os_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

InstanceListener& InstanceListener::operator=(InstanceListener&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceListener::~InstanceListener() {
    if (fd_ >= 0) ::close(fd_);
}

std::string instance_socket_name(std::string_view identifier, uid_t uid) {
    return std::string(identifier) + "-sim-" + std::to_string(uid);
}

std::string encode_second_start(const SecondStart& message) {
    return nlohmann::json{{"argv", message.argv}, {"cwd", message.cwd}}.dump(-1, ' ', false,
                                                                             nlohmann::json::error_handler_t::replace);
}

std::optional<SecondStart> decode_second_start(std::string_view json) {
    auto value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_object() || !value.contains("argv") || !value["argv"].is_array() || !value.contains("cwd") ||
        !value["cwd"].is_string())
        return std::nullopt;
    SecondStart message;
    for (auto& arg : value["argv"]) {
        if (!arg.is_string()) return std::nullopt;
        message.argv.push_back(arg.get<std::string>());
    }
    message.cwd = value["cwd"].get<std::string>();
    return message;
}

std::expected<std::variant<InstanceListener, HandedOver>, std::string> claim_or_hand_over(std::string_view socket_name,
                                                                                          const SecondStart& message) {
    const auto [address, length] = abstract_address(socket_name);
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listener < 0) return std::unexpected(os_text("Could not create the single-instance socket"));
        if (::bind(listener, raw, length) == 0) {
            if (::listen(listener, 16) != 0) {
                ::close(listener);
                return std::unexpected(os_text("Could not listen on the single-instance socket"));
            }
            return InstanceListener(listener);
        }
        const int bind_error = errno;
        ::close(listener);
        if (bind_error != EADDRINUSE) {
            errno = bind_error;
            return std::unexpected(os_text("Could not claim the single-instance socket"));
        }

        const int sender = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sender < 0) return std::unexpected(os_text("Could not create the single-instance socket"));
        if (::connect(sender, raw, length) == 0) {
            const bool sent = send_all(sender, encode_second_start(message));
            ::shutdown(sender, SHUT_WR);
            // Wait for the first instance to read it all: it closes once the message is taken.
            pollfd done{sender, POLLIN, 0};
            ::poll(&done, 1, 2000);
            ::close(sender);
            if (sent) return HandedOver{};
        } else {
            ::close(sender);
        }
        // The name is held but nobody accepts yet (or any more): try again shortly.
        std::this_thread::sleep_for(kRetryPause);
    }
    return std::unexpected(std::string("The running launcher did not answer."));
}

std::optional<SecondStart> InstanceListener::receive_second_start(std::chrono::milliseconds limit) {
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{connection};

    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
        return std::nullopt;

    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{connection, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > kMaxMessage) return std::nullopt;
    }
    return decode_second_start(bytes);
}

}  // namespace hy::shell
