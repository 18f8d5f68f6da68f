// One client connection as the HTTP library reads and writes it. Reads are buffered, and bytes past the end of
// one request stay in the buffer for the next, so pipelined requests are all answered in order. Every wait is
// bounded twice: by the per-read (or per-write) timeout, and by the time the peer has in all to send one request
// (head and body), so a peer that sends a byte now and then cannot hold a connection thread for longer. Only
// waiting for the peer counts against that time, not the server's own work between reads (a handler, a lock, an
// injected delay). Waits also end within a moment of the server stopping.
//
// Threads: one connection thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

#include <httplib.h>

namespace hy::devserver {

struct ConnectionLimits {
    std::chrono::milliseconds idle{5000};      // the longest wait for the next request on a kept-alive connection
    std::chrono::milliseconds request{10000};  // the peer's time in all to send one request, head and body
    std::chrono::milliseconds read{5000};      // the longest wait for one read
    std::chrono::milliseconds write{5000};     // the longest wait for one write
};

// The limits for a server that waits `wait` for a silent peer (idle, one read, one write) and gives a request
// twice that in all; 5 s gives the defaults.
inline ConnectionLimits peer_limits(std::chrono::milliseconds wait) { return {wait, 2 * wait, wait, wait}; }

class Connection final : public httplib::Stream {
public:
    // `listener` is the server's listening socket, which the server sets to INVALID_SOCKET when it stops.
    Connection(socket_t sock, const ConnectionLimits& limits, const std::atomic<socket_t>& listener);

    // Waits for the first byte of the next request (at once when one is buffered) and gives the peer its time
    // for the request; false when none came within the idle time, the peer closed, or the server stops.
    bool next_request();
    // True when the peer sent bytes that no request has read yet.
    bool has_unread_bytes() const { return begin_ < end_; }
    // Reads and drops what the peer still sends, for a short time, so that closing does not reset the
    // connection before the peer has read the answer.
    void drain();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return sock_; }

private:
    using Clock = std::chrono::steady_clock;
    // Waits until the socket is readable, the time is reached or the server stops; true only for the first.
    bool wait_readable(Clock::time_point until) const;

    socket_t sock_;
    ConnectionLimits limits_;
    const std::atomic<socket_t>& listener_;
    mutable Clock::duration waited_{};  // waiting for the current request's bytes so far
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // unread bytes are [begin_, end_)
    std::size_t end_ = 0;
};

}  // namespace hy::devserver
