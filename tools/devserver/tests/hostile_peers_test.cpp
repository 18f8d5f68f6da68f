// Peers that no launcher would be, on real sockets against the real server: bodies it must not read (too large,
// chunked without end, sent by someone without the right), requests sent back to back on one connection, and
// connections that idle or trickle. The server answers what it can at once, reads no more than it allows,
// answers every pipelined request, and closes connections that hold a thread without finishing a request.
#include <chrono>
#include <thread>

#include "fixture.hpp"
#include "raw_peer.hpp"

namespace hy::devserver::test {
namespace {

using namespace std::chrono_literals;

// The server here waits ten minutes for a silent peer, so an answer or a close that comes before a test's limit
// was the server's own choice, never its time running out; the limit is only for a hang.
constexpr auto kHang = 120s;

class HostilePeers : public ServerTest {
protected:
    void SetUp() override { start_waiting("600000"); }

    static std::string chunk(const std::string& bytes) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        return size + bytes + "\r\n";
    }
    std::string head(const std::string& request_line, const std::string& headers) {
        return request_line + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
    }
    // A server of the test's own that waits `ms` for a silent peer.
    void start_waiting(const std::string& ms) {
        testing::ServerOptions options;
        options.args = {"--peer-wait", ms};
        start(std::move(options));
    }
};

TEST_F(HostilePeers, BodiesAreBoundedAndCheckedBeforeTheyAreRead) {
    struct Case {
        const char* name;
        std::string head;
        std::string first;  // sent at once after the head
        bool chunked;       // then a byte of body every 100 ms, as a chunk or plain
        int status;
    };
    const std::string tess = "Authorization: Bearer " + token("tess") + "\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    std::string over_limit;
    for (int i = 0; i < 17; ++i) over_limit += chunk(std::string(64 * 1024, '{'));  // 1 MiB and 64 KiB
    const Case cases[] = {
        {"chunked exchange over the limit, no token", head("POST /api/auth/exchange", chunked), over_limit, true, 413},
        {"declared length over the limit", head("POST /api/auth/exchange", "Content-Length: 2000000\r\n"), "{", false,
         413},
        {"no token", head("POST /api/access/request", chunked), chunk("{\"note\":\""), true, 401},
        {"not an administrator", head("POST /api/admin/news", tess + chunked), chunk("{"), true, 403},
        {"no such route", head("POST /api/nowhere", tess + chunked), chunk("{"), true, 404},
        {"a coding that hides the length", head("POST /api/auth/exchange", "Transfer-Encoding: gzip, chunked\r\n"), "",
         false, 400},
        {"length and chunks at once", head("POST /api/auth/exchange", "Content-Length: 5\r\n" + chunked), "", true,
         400},
        {"a body on a GET", head("GET /api/me", tess + "Content-Length: 100\r\n"), "{", false, 400},
    };
    for (const Case& c : cases) {
        RawPeer peer(server->base_url());
        ASSERT_TRUE(peer.connected());
        peer.send(c.head + c.first);
        // The body never ends: the server must answer without waiting for it.
        std::optional<RawAnswer> answer;
        const auto deadline = std::chrono::steady_clock::now() + kHang;
        while (!answer && std::chrono::steady_clock::now() < deadline) {
            answer = peer.answer(100ms);
            if (!answer) peer.send(c.chunked ? chunk("x") : "x");
        }
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body;
        EXPECT_TRUE(json::parse(answer->body, nullptr, false)["error"].is_string()) << c.name;
        EXPECT_EQ(answer->headers["connection"], "close") << c.name;
        EXPECT_TRUE(peer.closed_within(kHang)) << c.name;
    }
    EXPECT_EQ(as("tess", "GET", "/api/me").status, 200);  // and the server is none the worse
}

TEST_F(HostilePeers, PipelinedRequestsAreAllAnsweredInOrder) {
    const std::string tess = "Authorization: Bearer " + token("tess") + "\r\n";
    const std::string refused_grant = R"({"grant":"nope","verifier":"nope"})";
    RawPeer peer(server->base_url());
    ASSERT_TRUE(peer.connected());
    peer.send(head("GET /auth/done?result=ok", "") +
              head("POST /api/auth/exchange", "Content-Length: " + std::to_string(refused_grant.size()) + "\r\n") +
              refused_grant + head("GET /api/me", tess) +
              head("POST /api/auth/exchange", "Transfer-Encoding: chunked\r\n") + chunk(refused_grant) + chunk("") +
              head("GET /api/nothing", tess));
    const int expected[] = {200, 400, 200, 400, 404};
    for (int status : expected) {
        const auto answer = peer.answer(kHang);
        ASSERT_TRUE(answer) << "no answer where " << status << " was due";
        EXPECT_EQ(answer->status, status) << answer->body;
    }
    // The connection is still good for more.
    peer.send(head("GET /api/me", tess));
    const auto last = peer.answer(kHang);
    ASSERT_TRUE(last);
    EXPECT_EQ(json::parse(last->body, nullptr, false)["profile"]["username"], "tess");
}

// 32 peers that connect and say nothing, and 32 that begin a request and stop half-way through a header.
struct SlowPeers {
    explicit SlowPeers(const std::string& base_url) {
        for (int i = 0; i < 32; ++i) {
            idle.emplace_back(base_url);
            trickling.emplace_back(base_url);
            trickling.back().send("GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        }
    }
    bool connected() const {
        for (const RawPeer& peer : idle) {
            if (!peer.connected()) return false;
        }
        for (const RawPeer& peer : trickling) {
            if (!peer.connected()) return false;
        }
        return true;
    }
    std::vector<RawPeer> idle, trickling;
};

TEST_F(HostilePeers, SlowPeersNeverHoldBackAnotherRequest) {
    // The order tells what a time could not: the answer must come while every slow peer still holds its
    // connection.
    const std::string tess = token("tess");
    SlowPeers slow(server->base_url());
    ASSERT_TRUE(slow.connected());
    // The server takes connections in the order they were made, so this request reaches it behind all 64.
    const HttpAnswer meanwhile = http("GET", url("/api/me"), "", tess, std::chrono::milliseconds(kHang).count());
    EXPECT_EQ(meanwhile.status, 200) << meanwhile.error;
    std::size_t closed = 0;
    for (RawPeer& peer : slow.idle) closed += peer.closed_now() ? 1 : 0;
    for (RawPeer& peer : slow.trickling) closed += peer.closed_now() ? 1 : 0;
    EXPECT_EQ(closed, 0u) << "the answer waited until slow peers were closed";
}

TEST_F(HostilePeers, IdleAndTricklingConnectionsAreClosedAndNeverStopTheServer) {
    start_waiting("1000");  // 1 s for a silent peer, 2 s for a whole request
    // The server answers one request before the slow peers come. The first requests set up the HTTP library's
    // parsing tables once; ThreadSanitizer cannot see that once-only set-up inside the library, which is not
    // built for it, and takes 64 first requests at once for a race.
    const std::string tess = token("tess");
    SlowPeers slow(server->base_url());
    ASSERT_TRUE(slow.connected());
    // One byte of a header that never ends, every 250 ms, on each trickling connection: no single wait runs out,
    // only the time a request has in all.
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    std::size_t open = slow.idle.size() + slow.trickling.size();
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
        open = 0;
        for (RawPeer& peer : slow.idle) open += peer.closed_now() ? 0 : 1;
        for (RawPeer& peer : slow.trickling) {
            if (!peer.closed_now() && peer.send("a")) ++open;
        }
    }
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(http("GET", url("/api/me"), "", tess).status, 200);
}

}  // namespace
}  // namespace hy::devserver::test
