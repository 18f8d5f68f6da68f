#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "hy/client/api.hpp"
#include "hy/client/http.hpp"
#include "scripted_peer.hpp"

namespace hy::client {
namespace {

using namespace std::chrono_literals;
using test::PeerAction;
using test::PeerRequest;
using test::ScriptedPeer;

// The limits the launcher runs with, every one of them: the binding fails to compile when a limit is added, so a
// new one is pinned here too. A floor of 1 byte a second, say, would let a peer that trickles hold a worker for
// the whole two minutes of a piece's request.
TEST(HttpLimits, TheLauncherRunsWithTheseLimits) {
    const auto [connect, request, longRequest, answerBytes, manifestBytes, floorBytesPerSecond, floorWindow, pollStep] =
        HttpLimits{};
    EXPECT_EQ(connect, 10s);
    EXPECT_EQ(request, 60s);
    EXPECT_EQ(longRequest, 120s);
    EXPECT_EQ(answerBytes, 4u << 20);
    EXPECT_EQ(manifestBytes, 64u << 20);
    EXPECT_EQ(floorBytesPerSecond, 1024u);
    EXPECT_EQ(floorWindow, 30s);
    EXPECT_EQ(pollStep, 100ms);
    EXPECT_EQ(api_client_new("http://127.0.0.1:1", std::nullopt).http()->limits(), HttpLimits{});
}

// A stop wakes a transfer that waits on a peer that sends nothing, whatever the client's poll step. Here every
// wait the transfer may make is an hour long (the poll step and libcurl's own timers, set by the time limits; on a
// kept-alive connection no new connection's timers run), so only the wake can end it within the test's limit:
// that limit can be generous enough for any load on the machine, and a stop that waits for the poll still fails.
TEST(HttpClient, AStopWakesATransferWaitingOnASilentPeer) {
    auto peer = std::make_unique<ScriptedPeer>([](const PeerRequest& r) {
        return r.target == "/first" ? PeerAction{test::http_answer(200, "ok")} : PeerAction{"", false, true};
    });
    HttpLimits limits;
    limits.connect = 1h;
    limits.request = 1h;
    limits.pollStep = 1h;
    HttpClient client(limits);
    HttpRequest first;
    first.url = peer->base() + "/first";
    ASSERT_EQ(client.perform(first, {}).status, 200);

    HttpRequest request;
    request.url = peer->base() + "/api/chunks/x";
    request.stop = hy::core::make_cancel_flag();
    auto performed = std::async(std::launch::async, [&] { return client.perform(request, {}); });
    while (peer->requests().size() < 2 && performed.wait_for(10ms) != std::future_status::ready) {
    }
    ASSERT_EQ(peer->requests().size(), 2u) << "the request never reached the peer";
    EXPECT_EQ(peer->connections(), 1) << "the connection was not kept alive";
    request.stop->request_stop();
    if (performed.wait_for(60s) != std::future_status::ready) {
        peer.reset();  // closes the connection, so the failing test does not wait out the hour
        FAIL() << "the stop waited for the poll step";
    }
    const HttpOutcome outcome = performed.get();
    EXPECT_EQ(outcome.status, 0);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->kind, TransportError::Kind::Stopped);
}

}  // namespace
}  // namespace hy::client
