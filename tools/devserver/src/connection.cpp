/*
 * Implements the connection stream with buffered reads, writes bounded by a send timeout, and
 * waits that poll in short slices so that a cleared listener ends them. next_request starts a
 * request's time by zeroing waited_, and is_readable charges each wait against it, so the
 * per-request limit spans every read of one request. Small reads are served from one recv into the
 * buffer, and large ones go straight through. drain half-closes the socket and discards input for
 * a short time before the connection closes.
 */
#include "connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hy::devserver {

namespace {

// A stop is noticed within this time by every wait.
constexpr std::chrono::milliseconds kStopCheck{50};
// Reads smaller than this are served from the buffer; a read of this size or more bypasses it.
constexpr std::size_t kBufferSize = 16 * 1024;
// How long drain keeps reading before it gives up.
constexpr std::chrono::milliseconds kDrainTime{1000};

// Writes the text address and port of an IPv4 or IPv6 socket address; for any other family ip
// becomes empty and port is left as it was.
void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

}  // namespace

Connection::Connection(socket_t sock, const ConnectionLimits& limits, const std::atomic<socket_t>& listener)
    : sock_(sock), limits_(limits), listener_(listener), buffer_(kBufferSize) {
    // A send that cannot go on for the write time fails rather than holding the thread.
    const auto write_us = std::chrono::duration_cast<std::chrono::microseconds>(limits_.write).count();
    // Splits the write limit into seconds and microseconds, e.g. 1500 ms gives 1 s and 500000 µs.
    const timeval timeout{static_cast<time_t>(write_us / 1000000), static_cast<suseconds_t>(write_us % 1000000)};
    ::setsockopt(sock_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool Connection::wait_readable(Clock::time_point until) const {
    while (listener_.load() != INVALID_SOCKET) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{sock_, POLLIN, 0};
        // Each poll lasts at most kStopCheck, e.g. with 120 ms left the polls last 50, 50 and 20
        // ms, and the listener is checked between them.
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min(left, kStopCheck).count()));
        if (ready > 0) return true;  // readable, or an error or hang-up that the read reports
        // An interrupted poll is retried; any other failure ends the wait as not readable.
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

bool Connection::next_request() {
    // Bytes already buffered from a pipelined request start it at once; otherwise the peer has the
    // idle time to send its first byte.
    if (!has_unread_bytes() && !wait_readable(Clock::now() + limits_.idle)) return false;
    // The budget is reset only once a request has begun, so the idle wait does not count against
    // it.
    waited_ = {};
    return true;
}

bool Connection::is_readable() const {
    if (has_unread_bytes()) return true;
    // Each wait is the shorter of the per-read limit and what is left of the request's time, e.g.
    // with request 10 s, read 5 s and 8 s already waited, this wait lasts at most 2 s.
    const Clock::duration left = limits_.request - waited_;
    if (left <= Clock::duration::zero()) return false;
    const auto start = Clock::now();
    const bool ready = wait_readable(start + std::min<Clock::duration>(limits_.read, left));
    // Only time spent waiting is added, so the server's own work between reads is not charged to
    // the peer.
    waited_ += Clock::now() - start;
    return ready;
}

ssize_t Connection::read(char* ptr, size_t size) {
    if (!has_unread_bytes()) {
        if (!is_readable()) return -1;
        // A large read goes straight into the caller's memory; a small one (the library reads a request's head
        // a byte at a time) fills the buffer.
        ssize_t got = 0;
        do {
            got =
                size >= buffer_.size() ? ::recv(sock_, ptr, size, 0) : ::recv(sock_, buffer_.data(), buffer_.size(), 0);
        } while (got < 0 && errno == EINTR);
        // An error, a close (0) or a direct read goes back unchanged; only a buffered fill sets
        // the unread window.
        if (got <= 0 || size >= buffer_.size()) return got;
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
    }
    // Gives out no more than was asked and leaves the rest for later reads, including the next
    // pipelined request.
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
}

bool Connection::is_writable() const {
    pollfd fd{sock_, POLLOUT, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(limits_.write.count()));
    // An error, hang-up or invalid descriptor counts as not writable even when POLLOUT is also
    // set.
    return ready > 0 && (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

ssize_t Connection::write(const char* ptr, size_t size) {
    ssize_t sent = 0;
    do {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE.
        sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

void Connection::drain() {
    ::shutdown(sock_, SHUT_WR);
    const auto until = Clock::now() + kDrainTime;
    char scratch[4096];
    while (wait_readable(until)) {
        const ssize_t got = ::recv(sock_, scratch, sizeof scratch, 0);
        // Stops at the peer's close or at an error other than an interruption.
        if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

}  // namespace hy::devserver
