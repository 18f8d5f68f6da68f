// The POSIX bodies of the loopback listener.
#include "loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "hy/core/file_system.hpp"

namespace hy::client {

namespace detail {
namespace {

// Turns an errno value into the system's text through IoFailure::os.
std::string system_error(int error) { return hy::core::IoFailure::os(error).text; }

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

}  // namespace

std::expected<Listener, ListenFailure> open_loopback_listener() {
    Listener listener;
    // Close-on-exec is set when the socket is created, so no moment exists in which a started
    // child could inherit it.
    listener.fd = hy::core::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = listener.fd.get();
    if (fd < 0) return std::unexpected(ListenFailure{ListenFailure::Step::Open, system_error(errno)});
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname reads the chosen port back below.
    address.sin_port = 0;
    // Failures of bind and of listen are both reported as the Open step.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0)
        return std::unexpected(ListenFailure{ListenFailure::Step::Open, system_error(errno)});
    // Without non-blocking mode, accept on this socket would wait for a peer instead of returning
    // EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(ListenFailure{ListenFailure::Step::NonBlocking, system_error(errno)});
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(ListenFailure{ListenFailure::Step::Address, system_error(errno)});
    // The port arrives in network byte order; for example, a raw 0x901F on a little-endian host
    // becomes 8080.
    listener.port = ntohs(address.sin_port);
    return listener;
}

std::expected<std::optional<hy::core::UniqueFd>, std::string> accept_connection(int listener) {
    for (;;) {
        // Accepted sockets get close-on-exec and non-blocking mode within the same call.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) return std::optional<hy::core::UniqueFd>(hy::core::UniqueFd(fd));
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<hy::core::UniqueFd>();
        // A transient error moves on to the next waiting connection rather than failing the
        // listener.
        if (!is_transient_accept_error(errno)) return std::unexpected(system_error(errno));
    }
}

Received receive_some(int connection, std::string& into, std::size_t limit) {
    char buffer[4096];
    for (;;) {
        // One call appends at most 4096 bytes or `limit`, whichever is smaller; with a limit of
        // 100, at most 100 bytes are added.
        const ssize_t got = ::recv(connection, buffer, std::min(sizeof buffer, limit), MSG_DONTWAIT);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            return Received::Data;
        }
        if (got == 0) return Received::End;
        // A signal that interrupts the read is retried; it says nothing about the connection.
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Received::Nothing;
        return Received::Failed;
    }
}

bool send_all(int connection, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
        const ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write advances the offset, and the loop sends the remainder.
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace detail
}  // namespace hy::client
