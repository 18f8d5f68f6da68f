// The sign-in's loopback listener and its connections, over the system's sockets: the only place the client
// opens, accepts on, reads from and writes to a socket of its own. Everything is non-blocking and close-on-exec,
// so one slow peer never holds the sign-in thread and a started game inherits nothing.
//
// Threads: the sign-in thread, the one user of its listener and connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "hy/client/sign_in.hpp"

namespace hy::client::detail {

struct ListenFailure {
    enum class Step { Open, NonBlocking, Address };
    Step step = Step::Open;
    std::string text;  // the system's
};

struct Listener {
    hy::core::UniqueFd fd;
    std::uint16_t port = 0;
};

// A TCP listener on 127.0.0.1 on a port the system picks.
std::expected<Listener, ListenFailure> open_loopback_listener();

// The next waiting connection; none when nobody waits. Errors that stand for one connection that went away
// before it was taken are passed over; any other is the listener's failure, with the system's text.
std::expected<std::optional<hy::core::UniqueFd>, std::string> accept_connection(int listener);

enum class Received { Data, Nothing, End, Failed };
// Appends what has arrived, at most `limit` bytes: Data; Nothing when nothing is waiting; End when the peer shut
// its side; Failed when the connection broke.
Received receive_some(int connection, std::string& into, std::size_t limit);

// Writes every byte, retrying interrupted and short writes; false when the connection failed.
bool send_all(int connection, std::string_view bytes);

}  // namespace hy::client::detail
