/*
 * The constructor binds a loopback listener on a port the system picks and starts accept_loop,
 * which spawns one serve thread per connection. serve parses requests off a buffer: the head up to
 * a blank line, then Content-Length bytes of body. It records each request, asks handler_ for a
 * PeerAction and carries it out: hang, delay, send bytes, stream filler, then optionally close.
 * Each blocking step also polls the read end of the wake_ pipe. The destructor closes the write
 * end, which wakes every thread at once, and then joins them.
 */
#include "scripted_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "hy/core/util/ascii.hpp"

namespace hy::client::test {
namespace {

// Waits until `fd` is readable or the peer stops; false when it stopped.
bool wait_readable(int fd, int wake) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // The wake pipe is checked first, so a stop wins even when fd is ready too.
        if (fds[1].revents) return false;
        if (fds[0].revents) return true;
    }
}

// Waits until `fd` can take more bytes or the peer stops; false when it stopped.
bool wait_writable(int fd, int wake) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents) return false;
        if (fds[0].revents) return true;
    }
}

}  // namespace

// The search starts after the first CRLF, skipping the request line. Each line is passed through
// lowercase_ascii and compared with the lowercased name plus ':'. The first match wins, and only
// leading spaces are dropped: 'Content-Length:  12' gives '12'.
std::optional<std::string> PeerRequest::header(std::string_view name) const {
    const std::string wanted = hy::core::lowercase_ascii(name) + ":";
    std::size_t pos = head.find("\r\n");
    // head ends in one CRLF, as serve stores it. The last CRLF found sits at size-2, so pos + 2 <
    // size stops the loop there.
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", pos + 2);
        const std::string line = head.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
        if (hy::core::lowercase_ascii(line).starts_with(wanted)) {
            std::string value = line.substr(wanted.size());
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
        pos = end;
    }
    return std::nullopt;
}

// The reason phrase is always 'X', and only the code carries meaning. Each extra header line must
// end in CRLF, because the blank line after them is the only one this function adds.
std::string http_answer(int status, std::string_view body, std::string_view extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           std::string(extraHeaders) + "\r\n" + std::string(body);
}

ScriptedPeer::ScriptedPeer(Handler handler) : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding port 0 lets the system choose, and getsockname reads the chosen port back. Any setup
    // failure aborts the process.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0)
        std::abort();
    port_ = ntohs(address.sin_port);
    // The thread starts last, after listener_, wake_ and port_ are set, because accept_loop reads
    // them.
    acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedPeer::~ScriptedPeer() {
    ::close(wake_[1]);  // wakes every poll on the read end
    // The acceptor is joined before threads_ is swapped out, so it cannot add a thread after the
    // swap.
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(wake_[0]);
    ::close(listener_);
}

std::vector<PeerRequest> ScriptedPeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedPeer::accept_loop() {
    while (wait_readable(listener_, wake_[0])) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped, and listening goes on.
        if (fd < 0) continue;
        connections_.fetch_add(1);
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

void ScriptedPeer::serve(int fd) {
    std::string buffer;
    char chunk[16384];
    for (;;) {
        std::size_t headEnd;
        // Bytes past the head may already hold the body or the next request. They stay in buffer
        // for the next round, which is what lets a keep-alive connection carry several requests.
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!wait_readable(fd, wake_[0])) return (void)::close(fd);
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return (void)::close(fd);
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        PeerRequest request;
        request.head = buffer.substr(0, headEnd + 2);
        buffer.erase(0, headEnd + 4);
        // The target is the text between the first two spaces: 'POST /a HTTP/1.1' gives method
        // 'POST' and target '/a'.
        const std::size_t sp1 = request.head.find(' ');
        const std::size_t sp2 = request.head.find(' ', sp1 + 1);
        request.method = request.head.substr(0, sp1);
        request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
        // With no Content-Length the body is empty.
        const std::size_t length = std::stoul(request.header("Content-Length").value_or("0"));
        while (buffer.size() < length) {
            if (!wait_readable(fd, wake_[0])) return (void)::close(fd);
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return (void)::close(fd);
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        {
            std::lock_guard lock(mutex_);
            // The request is recorded before the handler runs, so a test sees it even when the
            // action hangs.
            requests_.push_back(request);
        }
        const PeerAction action = handler_(request);
        if (action.hang) {
            pollfd wake{wake_[0], POLLIN, 0};
            // hang blocks until the wake pipe turns readable, which happens only when the peer is
            // destroyed.
            while (poll(&wake, 1, -1) < 0 && errno == EINTR) {
            }
            return (void)::close(fd);
        }
        if (action.delay.count() > 0) {
            pollfd wake{wake_[0], POLLIN, 0};
            poll(&wake, 1, static_cast<int>(action.delay.count()));
        }
        std::size_t sent = 0;
        while (sent < action.bytes.size()) {
            const ssize_t n = send(fd, action.bytes.data() + sent, action.bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return (void)::close(fd);
            sent += static_cast<std::size_t>(n);
        }
        const std::string block(64 * 1024, 'x');
        const auto start = std::chrono::steady_clock::now();
        // Filler goes out in blocks of at most 64 KiB. With a pace, due is how many bytes the
        // elapsed time allows; at 1000 bytes/s, 0.5 s in, due is 500. When nothing more is due,
        // the loop sleeps 20 ms and leaves at once if the peer stops. The writable wait and
        // non-blocking send let a stop end the loop even when the client has stopped reading.
        for (std::uint64_t left = action.fill; left > 0;) {
            std::uint64_t allowed = left;
            if (action.fillPerSecond > 0) {
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const auto due = static_cast<std::uint64_t>(seconds * static_cast<double>(action.fillPerSecond));
                const std::uint64_t filled = action.fill - left;
                if (due <= filled) {
                    pollfd wake{wake_[0], POLLIN, 0};
                    if (poll(&wake, 1, 20) > 0) return (void)::close(fd);
                    continue;
                }
                allowed = std::min(left, due - filled);
            }
            if (!wait_writable(fd, wake_[0])) return (void)::close(fd);
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(allowed, block.size()));
            const ssize_t n = send(fd, block.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
            // A full send buffer is not a failure; the loop goes back to waiting for room.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return (void)::close(fd);
            // filled_ counts only bytes the system accepted, summed over all connections.
            filled_.fetch_add(static_cast<std::uint64_t>(n));
            left -= static_cast<std::uint64_t>(n);
        }
        // Without close, the loop goes back to read the next request on the same connection.
        if (action.close) return (void)::close(fd);
    }
}

}  // namespace hy::client::test
