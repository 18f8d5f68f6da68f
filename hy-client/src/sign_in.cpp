#include "hy/client/sign_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hy/client/api.hpp"
#include "hy/client/pkce.hpp"
#include "hy/client/rate_limiter.hpp"
#include "hy/client/url_form.hpp"
#include "process_setup.hpp"
#include "utf8.hpp"

namespace hy::client {
namespace {

using namespace std::chrono_literals;
using Outcome = std::expected<std::string, SignInError>;

constexpr std::size_t kLineLimit = 8192;

std::string system_error(int error) { return std::strerror(error); }

SignInError failed(std::string text) { return {SignInError::Failed{std::move(text)}}; }

// Errors that Linux reports from accept for one connection that went away before it was taken, or for a signal;
// the listener itself is fine.
bool is_transient_accept_error(int error) {
    switch (error) {
        case ECONNABORTED:
        case EPROTO:
        case EINTR:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH: return true;
        default: return false;
    }
}

// The request's first line, its line feed included; none when the peer failed, went quiet for 5 s, or sent
// more than the buffer without ending the line.
std::optional<std::string> read_first_line(int fd) {
    char buffer[kLineLimit];
    std::size_t used = 0;
    while (used < kLineLimit) {
        const ssize_t got = recv(fd, buffer + used, kLineLimit - used, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) return std::string(buffer, used);
        const std::string_view fresh(buffer + used, static_cast<std::size_t>(got));
        if (const std::size_t lf = fresh.find('\n'); lf != std::string_view::npos)
            return std::string(buffer, used + lf + 1);
        used += static_cast<std::size_t>(got);
    }
    return std::nullopt;
}

std::optional<Outcome> handle_connection(int fd, const PendingSignIn& pending) {
    if (const int flags = fcntl(fd, F_GETFL); flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    const std::optional<std::string> line = read_first_line(fd);
    if (!line || !detail::is_valid_utf8(*line)) return std::nullopt;

    const auto words = detail::split_unicode_whitespace(*line);
    const std::string_view target = words.size() >= 2 ? words[1] : std::string_view();
    const std::size_t mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

    if (path != "/callback") {
        send_http_response(fd, "404 Not Found", std::nullopt);
        return std::nullopt;
    }
    const std::optional<std::string> state = query_param(query, "state");
    if (!state || *state != pending.state) {
        send_http_response(fd, "400 Bad Request", std::nullopt);
        return std::nullopt;
    }
    const std::string done = pending.base + "/auth/done?result=";
    if (std::optional<std::string> grant = query_param(query, "grant")) {
        send_http_response(fd, "302 Found", done + "ok");
        return Outcome(std::move(*grant));
    }
    if (query_param(query, "error") == "denied") {
        send_http_response(fd, "302 Found", done + "denied");
        return Outcome(std::unexpected(SignInError{SignInError::Denied{}}));
    }
    send_http_response(fd, "302 Found", done + "error");
    return Outcome(std::unexpected(SignInError{SignInError::ProviderFailed{}}));
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::string sign_in_error_message(const SignInError& error) {
    struct Words {
        std::string operator()(const SignInError::Canceled&) const { return "Sign-in canceled."; }
        std::string operator()(const SignInError::TimedOut&) const {
            return "Sign-in timed out. Press Sign in with Discord to try again.";
        }
        std::string operator()(const SignInError::Denied&) const {
            return "Discord did not share your account. Press Sign in with Discord to try again.";
        }
        std::string operator()(const SignInError::ProviderFailed&) const {
            return "Discord could not confirm your account. Press Sign in with Discord to try again.";
        }
        std::string operator()(const SignInError::Failed& f) const { return f.text; }
    };
    return std::visit(Words{}, error.value);
}

std::expected<PendingSignIn, SignInError> begin_sign_in(std::string_view base) {
    detail::prepare_process();
    PendingSignIn pending;
    pending.listener = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = pending.listener.get();
    if (fd < 0) return std::unexpected(failed("Could not open a local sign-in port: " + system_error(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0)
        return std::unexpected(failed("Could not open a local sign-in port: " + system_error(errno)));

    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(failed(system_error(errno)));

    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(failed(system_error(errno)));
    pending.port = ntohs(address.sin_port);

    auto state = random_token(24);
    if (!state) return std::unexpected(failed(state.error()));
    auto verifier = random_token(48);
    if (!verifier) return std::unexpected(failed(verifier.error()));
    pending.state = std::move(*state);
    pending.verifier = std::move(*verifier);
    pending.base = std::string(trim_trailing_slashes(base));
    pending.url = pending.base + "/auth/start?port=" + std::to_string(pending.port) + "&state=" + pending.state +
                  "&challenge=" + s256_challenge(pending.verifier);
    return pending;
}

std::expected<std::string, SignInError> wait_for_sign_in_callback(PendingSignIn& pending,
                                                                  std::chrono::milliseconds limit,
                                                                  const hy::core::CancelFlag& cancel, Clock& clock) {
    const Clock::time_point deadline = clock.now() + limit;
    if (is_set(cancel)) return std::unexpected(SignInError{SignInError::Canceled{}});
    for (;;) {
        if (clock.now() > deadline) return std::unexpected(SignInError{SignInError::TimedOut{}});
        const int connection = accept4(pending.listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            const UniqueFd owned(connection);
            if (auto result = handle_connection(connection, pending)) return std::move(*result);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            clock.sleep_for(100ms);
        } else if (!is_transient_accept_error(errno)) {
            return std::unexpected(failed("The local sign-in port failed: " + system_error(errno)));
        }
        if (is_set(cancel)) return std::unexpected(SignInError{SignInError::Canceled{}});
    }
}

bool send_http_response(int connection, std::string_view status, std::optional<std::string_view> location) {
    std::string answer = "HTTP/1.1 " + std::string(status) + "\r\n";
    if (location) {
        answer +=
            "Location: " + std::string(*location) + "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n";
    }
    answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t n = send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace hy::client
