#include "hy/client/sign_in.hpp"

#include <vector>

#include "hy/client/api.hpp"
#include "hy/client/pkce.hpp"
#include "hy/client/rate_limiter.hpp"
#include "hy/client/url_form.hpp"
#include "hy/core/util/utf8.hpp"
#include "hy/core/util/white_space.hpp"
#include "loopback.hpp"

namespace hy::client {
namespace {

using namespace std::chrono_literals;
using Outcome = std::expected<std::string, SignInError>;
using hy::core::Clock;

constexpr std::size_t kLineLimit = 8192;
// One connection has this long in all to send its first line: a peer that sends a byte now and then cannot hold
// the listener.
constexpr auto kConnectionTime = 5s;
// Connections served side by side; past this, the oldest is dropped to make room.
constexpr std::size_t kMaxConnections = 32;
// How long the wait pauses when nothing happened: with no connection open, and with some being read. A cancel
// ends the pause at once.
constexpr auto kIdleSlice = 100ms;
constexpr auto kReadSlice = 10ms;

SignInError failed(std::string text) { return {SignInError::Failed{std::move(text)}}; }

// Out of line, where GCC 12 at -O1 would otherwise see the variant's string as maybe uninitialized.
[[gnu::noinline]] std::unexpected<SignInError> port_failed(const std::string& reason) {
    return std::unexpected(failed("The local sign-in port failed: " + reason));
}

// What the callback's first line asks for, and the answer it gets; none when the wait goes on.
std::optional<Outcome> answer_line(int fd, std::string_view line, const PendingSignIn& pending) {
    if (!hy::core::is_valid_utf8(line)) return std::nullopt;
    const auto words = hy::core::split_white_space(line);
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

// One browser connection being read: its first line so far, and when it came.
struct Connection {
    hy::core::UniqueFd fd;
    Clock::time_point opened;
    std::string line;
};

enum class Step { Waiting, Done, Dropped };

// Reads what has arrived. Done once the first line is whole (its line feed, or the end of the stream); Dropped
// when the peer failed or sent more than the buffer without ending the line.
Step read_line(Connection& c) {
    for (;;) {
        const std::size_t before = c.line.size();
        switch (detail::receive_some(c.fd.get(), c.line, kLineLimit - c.line.size())) {
            case detail::Received::Nothing: return Step::Waiting;
            case detail::Received::End: return Step::Done;
            case detail::Received::Failed: return Step::Dropped;
            case detail::Received::Data: break;
        }
        if (const std::size_t lf = c.line.find('\n', before); lf != std::string::npos) {
            c.line.resize(lf + 1);
            return Step::Done;
        }
        if (c.line.size() >= kLineLimit) return Step::Dropped;
    }
}

}  // namespace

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
    PendingSignIn pending;
    auto listener = detail::open_loopback_listener();
    if (!listener) {
        if (listener.error().step == detail::ListenFailure::Step::Open)
            return std::unexpected(failed("Could not open a local sign-in port: " + listener.error().text));
        return std::unexpected(failed(listener.error().text));
    }
    pending.listener = std::move(listener->fd);
    pending.port = listener->port;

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

// Connections are served side by side without ever blocking on one: each read takes what has arrived, and each
// connection has five seconds in all, so neither a slow peer nor many idle ones delay the real callback, the
// cancel check or the time limit by more than a slice.
std::expected<std::string, SignInError> wait_for_sign_in_callback(PendingSignIn& pending,
                                                                  std::chrono::milliseconds limit,
                                                                  const hy::core::CancelFlag& cancel, Clock& clock) {
    const Clock::time_point deadline = clock.now() + limit;
    if (is_set(cancel)) return std::unexpected(SignInError{SignInError::Canceled{}});
    std::vector<Connection> open;
    for (;;) {
        if (clock.now() > deadline) return std::unexpected(SignInError{SignInError::TimedOut{}});
        bool busy = false;
        for (;;) {
            auto accepted = detail::accept_connection(pending.listener.get());
            if (!accepted) return port_failed(accepted.error());
            if (!*accepted) break;
            busy = true;
            if (open.size() == kMaxConnections) open.erase(open.begin());
            open.push_back(Connection{std::move(**accepted), clock.now(), {}});
        }
        const Clock::time_point now = clock.now();
        for (auto c = open.begin(); c != open.end();) {
            const std::size_t had = c->line.size();
            const Step step = read_line(*c);
            busy = busy || c->line.size() != had || step != Step::Waiting;
            if (step == Step::Done) {
                if (auto result = answer_line(c->fd.get(), c->line, pending)) return std::move(*result);
            }
            if (step == Step::Waiting && now - c->opened <= kConnectionTime) {
                ++c;
                continue;
            }
            c = open.erase(c);  // answered, broken, or out of time: closed
        }
        if (is_set(cancel)) return std::unexpected(SignInError{SignInError::Canceled{}});
        if (!busy) clock.wait_for(open.empty() ? kIdleSlice : kReadSlice, hy::core::stop_token_of(cancel));
    }
}

bool send_http_response(int connection, std::string_view status, std::optional<std::string_view> location) {
    std::string answer = "HTTP/1.1 " + std::string(status) + "\r\n";
    if (location) {
        answer +=
            "Location: " + std::string(*location) + "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n";
    }
    answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    return detail::send_all(connection, answer);
}

}  // namespace hy::client
