// A tiny scripted HTTP/1.1 peer on 127.0.0.1 (a port the system picks) for tests that need a server to misbehave
// exactly: each request read from a connection is handed to the test's handler, whose action says which raw
// bytes to send back, whether to close the connection then, or whether to hang until the peer is destroyed.
// Keep-alive works: a connection serves requests until the action closes it or the client goes away.
//
// Threads: one accepting thread and one thread per connection; the handler runs on the connection's thread.
// `requests()` and `connections()` may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace hy::client::test {

struct PeerRequest {
    std::string method;
    std::string target;
    std::string head;  // the request line and headers, as received
    std::string body;

    // The value of a header (case-insensitive name), or none.
    std::optional<std::string> header(std::string_view name) const;
};

struct PeerAction {
    std::string bytes;                   // sent as they are
    bool close = false;                  // close the connection after sending
    bool hang = false;                   // send nothing and hold the connection until the peer is destroyed
    std::chrono::milliseconds delay{0};  // wait this long before sending (a slow server)
    std::uint64_t fill = 0;              // after `bytes`, this many filler bytes, or fewer when the client stops
    std::uint64_t fillPerSecond = 0;     // the filler's pace, a few bytes at a time; 0: as fast as it is taken
};

class ScriptedPeer {
public:
    using Handler = std::function<PeerAction(const PeerRequest&)>;
    explicit ScriptedPeer(Handler handler);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<PeerRequest> requests() const;
    int connections() const { return connections_.load(); }
    // Filler bytes the system took for sending, on every connection together.
    std::uint64_t filled() const { return filled_.load(); }

private:
    void accept_loop();
    void serve(int fd);

    Handler handler_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // a pipe whose read end becomes readable when the peer stops
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<std::uint64_t> filled_{0};
    mutable std::mutex mutex_;
    std::vector<PeerRequest> requests_;  // guarded by mutex_
    std::vector<std::thread> threads_;   // guarded by mutex_
    std::thread acceptor_;
};

// A complete answer: status line, Content-Length, any extra header lines ("Name: value\r\n" each), the body.
std::string http_answer(int status, std::string_view body, std::string_view extraHeaders = {});

}  // namespace hy::client::test
