// Browser sign-in: a short-lived listener on 127.0.0.1 (a port the system picks), a random state and a PKCE
// verifier, the server's sign-in start address carrying the port, state and S256 challenge, and the wait for
// the browser's "/callback", which is answered with a redirect to the server's "/auth/done" page.
//
// Threads: `begin_sign_in` on any thread; `wait_for_sign_in_callback` on the one sign-in thread, the only user of
// the listener. The cancel flag is set by other threads and polled at least every 100 ms while no connection is
// being served.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "hy/core/clock.hpp"
#include "hy/core/job.hpp"
#include "hy/core/util/unique_fd.hpp"

namespace hy::client {

struct SignInError {
    struct Canceled {
        bool operator==(const Canceled&) const = default;
    };
    struct TimedOut {
        bool operator==(const TimedOut&) const = default;
    };
    struct Denied {
        bool operator==(const Denied&) const = default;
    };
    struct ProviderFailed {
        bool operator==(const ProviderFailed&) const = default;
    };
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };
    using Variant = std::variant<Canceled, TimedOut, Denied, ProviderFailed, Failed>;
    Variant value;

    bool operator==(const SignInError&) const = default;
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
};

// The sentence the player reads.
std::string sign_in_error_message(const SignInError& error);

struct PendingSignIn {
    std::string url;              // the sign-in start address to open in the browser
    std::string state;            // 24 random bytes, encoded: 32 characters
    std::string verifier;         // 48 random bytes, encoded: 64 characters
    std::string base;             // the server base without trailing "/"s; the redirects are built on it
    hy::core::UniqueFd listener;  // 127.0.0.1, non-blocking, close-on-exec
    std::uint16_t port = 0;
};

std::expected<PendingSignIn, SignInError> begin_sign_in(std::string_view base);

// The grant, or why there is none. The back end passes 600 s.
std::expected<std::string, SignInError> wait_for_sign_in_callback(PendingSignIn& pending,
                                                                  std::chrono::milliseconds limit,
                                                                  const hy::core::CancelFlag& cancel,
                                                                  hy::core::Clock& clock = hy::core::real_clock());

// One minimal HTTP/1.1 answer, written in full; false when writing failed.
bool send_http_response(int connection, std::string_view status, std::optional<std::string_view> location);

}  // namespace hy::client
