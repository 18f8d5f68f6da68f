#include "hy/client/chunk_source.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "fake_clock.hpp"
#include "scripted_peer.hpp"

namespace hy::client {
namespace {

using namespace std::chrono_literals;
using hy::core::FetchError;
using hy::test::FakeClock;
using test::http_answer;
using test::PeerAction;
using test::PeerRequest;
using test::ScriptedPeer;

const std::string kHash(64, 'a');

// A peer whose n-th request (0-based) is answered by `script`, and which notes on the fake clock when each
// request arrived.
struct Server {
    explicit Server(FakeClock& clock, std::function<PeerAction(int, const PeerRequest&)> script)
        : peer([this, &clock, script](const PeerRequest& r) {
              int n;
              {
                  std::lock_guard lock(mutex);
                  n = static_cast<int>(times.size());
                  times.push_back(clock.elapsed());
              }
              return script(n, r);
          }) {}

    std::vector<std::chrono::nanoseconds> arrival() {
        std::lock_guard lock(mutex);
        return times;
    }

    std::mutex mutex;
    std::vector<std::chrono::nanoseconds> times;  // guarded by mutex
    ScriptedPeer peer;
};

struct Fixture {
    FakeClock clock;
    hy::core::CancelFlag stop = hy::core::make_cancel_flag();
    std::shared_ptr<RateLimiter> limiter = std::make_shared<RateLimiter>(0, clock);
    std::shared_ptr<HttpClient> http;

    explicit Fixture(HttpLimits limits = {}) : http(std::make_shared<HttpClient>(limits)) {}

    HttpChunkSource source(const Server& server, std::string token = "tok", std::string suffix = "") {
        return HttpChunkSource(http, server.peer.base() + suffix, std::move(token), limiter, stop, clock);
    }
};

std::string text(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

FetchError failed(std::string_view reason) { return {FetchError::Failed{download_failed_text(reason)}}; }

// A listener on 127.0.0.1 that sends the same bytes to everyone who connects and hangs up.
struct Greeter {
    explicit Greeter(std::string greeting) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener, 16), 0);
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
        thread = std::thread([this, greeting] {
            for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(fd))
                (void)send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        });
    }
    ~Greeter() {
        shutdown(listener, SHUT_RDWR);  // ends the accept
        thread.join();
        ::close(listener);
    }
    int listener = -1;
    std::uint16_t port = 0;
    std::thread thread;
};

TEST(HttpChunkSource, GivesTheBytesAsSent) {
    Fixture f;
    Server server(f.clock, [](int, const PeerRequest&) { return PeerAction{http_answer(200, "zstd-frame")}; });
    std::vector<std::byte> out{std::byte{1}};
    ASSERT_TRUE(f.source(server, "tok", "///").fetch(kHash, 10, out));
    EXPECT_EQ(text(out), "zstd-frame");
    const auto r = server.peer.requests().at(0);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/chunks/" + kHash);
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
}

TEST(HttpChunkSource, TheEmptyTokenStillSendsTheHeader) {
    Fixture f;
    Server server(f.clock, [](int, const PeerRequest&) { return PeerAction{http_answer(200, "x")}; });
    std::vector<std::byte> out;
    ASSERT_TRUE(f.source(server, "").fetch(kHash, 1, out));
    const std::string head = server.peer.requests().at(0).head;
    EXPECT_NE(head.find("\r\nAuthorization: Bearer"), std::string::npos) << head;
}

TEST(HttpChunkSource, AnswersThatEndAtOnce) {
    struct Case {
        int status;
        FetchError error;
    };
    for (const Case& c : {Case{401, {FetchError::SignInExpired{}}}, Case{403, {FetchError::SignInExpired{}}},
                          Case{404, {FetchError::MissingChunk{}}}}) {
        SCOPED_TRACE(c.status);
        Fixture f;
        Server server(f.clock, [&](int, const PeerRequest&) { return PeerAction{http_answer(c.status, "")}; });
        std::vector<std::byte> out;
        const auto result = f.source(server).fetch(kHash, 1, out);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(server.arrival().size(), 1u);
    }
}

TEST(HttpChunkSource, FiveAttemptsWithGrowingWaits) {
    Fixture f;
    Server server(f.clock, [](int, const PeerRequest&) { return PeerAction{http_answer(500, "oops")}; });
    std::vector<std::byte> out;
    const auto result = f.source(server).fetch(kHash, 1, out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), failed("the server answered 500"));
    EXPECT_EQ(std::get<FetchError::Failed>(result.error().value).reason,
              "Downloading stopped because the server answered 500. Check your connection and press the button "
              "again to pick up where it left off.");
    EXPECT_EQ(server.arrival(), (std::vector<std::chrono::nanoseconds>{0ms, 800ms, 2400ms, 5600ms, 12000ms}));
    EXPECT_EQ(f.clock.waits(), (std::vector<std::chrono::nanoseconds>{800ms, 1600ms, 3200ms, 6400ms}));
}

TEST(HttpChunkSource, RetriesUntilAnAnswerIsWhole) {
    Fixture f;
    // 500, a 2xx that is not 200, a body that breaks off, then the piece.
    Server server(f.clock, [](int n, const PeerRequest&) {
        switch (n) {
            case 0: return PeerAction{http_answer(500, "")};
            case 1: return PeerAction{http_answer(206, "part")};
            case 2: return PeerAction{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true};
            default: return PeerAction{http_answer(200, "0123456789")};
        }
    });
    std::vector<std::byte> out;
    ASSERT_TRUE(f.source(server).fetch(kHash, 10, out));
    EXPECT_EQ(text(out), "0123456789");
    EXPECT_EQ(server.arrival().size(), 4u);
}

TEST(HttpChunkSource, TheLastReasonIsNamed) {
    {
        Fixture f;
        Server server(f.clock, [](int, const PeerRequest&) {
            return PeerAction{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true};
        });
        std::vector<std::byte> out;
        EXPECT_EQ(f.source(server).fetch(kHash, 10, out).error(), failed("the connection dropped mid-download"));
    }
    {
        Fixture f;
        Server server(f.clock, [](int, const PeerRequest&) { return PeerAction{"", true}; });
        std::vector<std::byte> out;
        EXPECT_EQ(f.source(server).fetch(kHash, 10, out).error(), failed("the connection dropped"));
    }
    {
        HttpLimits limits;
        limits.longRequest = 100ms;
        Fixture f(limits);
        Server server(f.clock, [](int, const PeerRequest&) { return PeerAction{"", false, true}; });
        std::vector<std::byte> out;
        EXPECT_EQ(f.source(server).fetch(kHash, 10, out).error(), failed("the download timed out"));
    }
}

// A hostile server that announces a gigabyte for a piece of 10 bytes: receiving stops one byte past the stored
// size, and that answer goes to the engine, whose check fails it (and asks again).
TEST(HttpChunkSource, AnAnswerLongerThanItsStoredSizeIsCutShort) {
    Fixture f;
    Server server(f.clock, [](int, const PeerRequest&) {
        return PeerAction{"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", false, false, {}, 1ull << 30};
    });
    std::vector<std::byte> out;
    ASSERT_TRUE(f.source(server).fetch(kHash, 10, out));
    EXPECT_EQ(text(out), std::string(11, 'x'));
    EXPECT_EQ(server.arrival().size(), 1u);
    EXPECT_LT(server.peer.filled(), 64u << 20) << "the client went away instead of reading on";
}

// Requests that cannot be sent fail at once, with the API client's sentence; failures of the connection itself
// name what failed.
TEST(HttpChunkSource, WhatEndsAnAttemptIsNamed) {
    {
        Fixture f;
        Server server(f.clock, [](int, const PeerRequest&) { return PeerAction{http_answer(200, "x")}; });
        std::vector<std::byte> out;
        EXPECT_EQ(f.source(server, "tok\r\nX-Other: 1").fetch(kHash, 1, out).error(),
                  (FetchError{FetchError::Failed{
                      "The launcher server could not be reached: the session token is not a valid header value"}}));
        EXPECT_TRUE(server.arrival().empty());
        EXPECT_TRUE(f.clock.waits().empty()) << "no back-off";
    }
    {
        Fixture f;
        const auto source = [&](const std::string& base) {
            return HttpChunkSource(f.http, base, "tok", f.limiter, f.stop, f.clock);
        };
        std::vector<std::byte> out;
        EXPECT_EQ(source("http://127.0.0.1:1").fetch(kHash, 1, out).error(),
                  failed("the launcher server could not be reached"));
        // A server that greets in plain text where TLS was asked for.
        const Greeter plain("HTTP/1.1 400 Bad Request\r\n\r\n");
        const auto tls = source("https://127.0.0.1:" + std::to_string(plain.port)).fetch(kHash, 1, out);
        ASSERT_FALSE(tls);
        const std::string& reason = std::get<FetchError::Failed>(tls.error().value).reason;
        EXPECT_TRUE(
            reason.starts_with("Downloading stopped because the secure connection to the launcher server "
                               "failed ("))
            << reason;
    }
}

// A stop during the back-off ends the wait at once, and no request follows it: one sent now would be abandoned at
// once.
TEST(HttpChunkSource, AStopEndsTheBackOffAndTheNextAttempt) {
    Fixture f;
    Server server(f.clock, [](int, const PeerRequest&) { return PeerAction{http_answer(500, "")}; });
    f.clock.when_elapsed(100ms, [&] { f.stop->request_stop(); });
    std::vector<std::byte> out;
    EXPECT_EQ(f.source(server).fetch(kHash, 1, out).error(), (FetchError{FetchError::Failed{"Stopped"}}));
    EXPECT_EQ(server.arrival(), (std::vector<std::chrono::nanoseconds>{0ms}));
    EXPECT_EQ(f.clock.waits(), (std::vector<std::chrono::nanoseconds>{100ms}))
        << "the 800 ms back-off ended at the stop";

    f.stop->request_stop();
    EXPECT_EQ(f.source(server).fetch(kHash, 1, out).error(), (FetchError{FetchError::Failed{"Stopped"}}));
    EXPECT_EQ(server.arrival().size(), 1u) << "nothing is sent once stopped";
}

// A stop ends a transfer while its body still trickles in (above the floor, so nothing else ends it), long
// before the transfer's own time limit (the product's two minutes) could; the body would take over an hour.
TEST(HttpChunkSource, AStopEndsATransferInTheMiddleOfItsBody) {
    Fixture f;
    constexpr std::uint64_t kSize = 10'000'000;
    Server server(f.clock, [](int, const PeerRequest&) {
        return PeerAction{"HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n", false, false, {}, kSize, 2000};
    });
    HttpChunkSource source = f.source(server);
    std::vector<std::byte> out;
    auto fetched = std::async(std::launch::async, [&] { return source.fetch(kHash, kSize, out); });
    while (server.peer.filled() == 0) std::this_thread::sleep_for(10ms);  // the body has begun to arrive
    f.stop->request_stop();
    ASSERT_EQ(fetched.wait_for(60s), std::future_status::ready) << "the stop was not seen while the body trickled";
    EXPECT_EQ(fetched.get().error(), (FetchError{FetchError::Failed{"Stopped"}}));
    EXPECT_EQ(server.arrival().size(), 1u);
    EXPECT_LT(server.peer.filled(), kSize);
}

// A transfer that moves fewer bytes than the floor over its window is a dropped connection, tried again like
// one, even when it would have ended well within its time limit (a trickle of 500 bytes at 100 a second); a slow
// one above the floor runs to its end however many windows it takes.
TEST(HttpChunkSource, ATransferUnderTheFloorIsADroppedConnection) {
    HttpLimits limits;
    limits.floorBytesPerSecond = 1000;
    limits.floorWindow = 300ms;
    const auto trickle = [](std::uint64_t size, std::uint64_t perSecond) {
        return PeerAction{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n",
                          false,
                          false,
                          {},
                          size,
                          perSecond};
    };
    struct Case {
        const char* name;
        PeerAction action;
        std::uint64_t size;
        std::optional<std::string> reason;  // none: the piece arrives whole
    };
    for (const Case& c : {
             Case{"a trickle under the floor", trickle(500, 100), 500, "the connection dropped mid-download"},
             Case{"silence before the answer", {"", false, true}, 500, "the connection dropped"},
             Case{"slow, above the floor", trickle(5000, 10'000), 5000, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        Fixture f(limits);
        Server server(f.clock, [&](int, const PeerRequest&) { return c.action; });
        std::vector<std::byte> out;
        const auto result = f.source(server).fetch(kHash, c.size, out);
        if (!c.reason) {
            ASSERT_TRUE(result);
            EXPECT_EQ(text(out), std::string(c.size, 'x'));
            EXPECT_EQ(server.arrival().size(), 1u);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), failed(*c.reason));
        EXPECT_EQ(server.arrival(), (std::vector<std::chrono::nanoseconds>{0ms, 800ms, 2400ms, 5600ms, 12000ms}));
    }
}

TEST(HttpChunkSource, EveryAttemptIsChargedItsStoredSize) {
    Fixture f;
    f.limiter->set_rate(1000);
    Server server(f.clock,
                  [](int n, const PeerRequest&) { return PeerAction{http_answer(n == 0 ? 503 : 200, "abcdefgh")}; });
    std::vector<std::byte> out;
    ASSERT_TRUE(f.source(server).fetch(kHash, 500, out));
    // First charge: 500 bytes of debt, half a second's wait; then 0.8 s of back-off refill the bucket to 800
    // before the second charge of 500. The bytes received (8) are never counted.
    EXPECT_EQ(server.arrival(), (std::vector<std::chrono::nanoseconds>{500ms, 1300ms}));
    EXPECT_DOUBLE_EQ(f.limiter->tokens(), 300.0);
}

TEST(HttpChunkSource, WorkersFetchAtOnce) {
    Fixture f;
    Server server(f.clock, [](int, const PeerRequest& r) { return PeerAction{http_answer(200, r.target)}; });
    HttpChunkSource source = f.source(server);
    std::vector<std::thread> workers;
    std::atomic<int> wrong{0};
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&, w] {
            std::vector<std::byte> out;
            for (int i = 0; i < 25; ++i) {
                const std::string hash = std::to_string(w) + "-" + std::to_string(i);
                if (!source.fetch(hash, 64, out) || text(out) != "/api/chunks/" + hash) wrong.fetch_add(1);
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(server.peer.connections(), 8);
}

}  // namespace
}  // namespace hy::client
