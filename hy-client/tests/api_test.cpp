/*
 * Tests the API client against ScriptedPeer, a local server whose handler chooses each answer and
 * which reports the requests, connections and filled bytes it saw. The cases cover trimming the
 * base URL, the headers sent, how statuses and bodies become values or ApiError messages,
 * redirects, truncated and oversized bodies, transport failures, a token that would inject a
 * header, close-on-exec sockets, and the connection pool that copies of a client share across
 * threads.
 */
#include "hy/client/api.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>
#include <thread>

#include "scripted_peer.hpp"

namespace hy::client {
namespace {

using test::http_answer;
using test::PeerAction;
using test::PeerRequest;
using test::ScriptedPeer;
using namespace std::chrono_literals;

// The PeerAction's other fields keep their defaults.
PeerAction answer(int status, std::string_view body, std::string_view headers = {}) {
    return {http_answer(status, body, headers)};
}

TEST(ApiClient, TrailingSlashesAreRemovedFromTheBase) {
    EXPECT_EQ(trim_trailing_slashes("http://h"), "http://h");
    EXPECT_EQ(trim_trailing_slashes("http://h/"), "http://h");
    EXPECT_EQ(trim_trailing_slashes("http://h///"), "http://h");
    // Only trailing slashes go: doubled inner slashes stay, and a base of nothing but slashes
    // becomes empty.
    EXPECT_EQ(trim_trailing_slashes("http://h//x//"), "http://h//x");
    EXPECT_EQ(trim_trailing_slashes("//"), "");
    EXPECT_EQ(trim_trailing_slashes(""), "");

    ScriptedPeer peer([](const PeerRequest&) { return answer(200, "{}"); });
    // Each suffix must give the same base and a target of exactly /api/me, so no doubled slash
    // reaches the server.
    for (const std::string suffix : {"", "/", "///"}) {
        const ApiClient client = api_client_new(peer.base() + suffix, std::nullopt);
        EXPECT_EQ(client.baseUrl(), peer.base());
        ASSERT_TRUE(send_json(client, {"GET", "/api/me", {}, {}}));
    }
    for (const auto& r : peer.requests()) EXPECT_EQ(r.target, "/api/me");
}

TEST(ApiClient, HeadersOfARequest) {
    ScriptedPeer peer([](const PeerRequest&) { return answer(200, "{}"); });
    ASSERT_TRUE(send_json(api_client_new(peer.base(), std::nullopt), {"GET", "/api/news", {}, {}}));
    ASSERT_TRUE(send_json(api_client_new(peer.base(), "tok-1"),
                          {"POST", "/api/access/request", nlohmann::json{{"note", "hi \"there\""}}, {}}));
    ASSERT_TRUE(send_json(api_client_new(peer.base(), "tok-1"), {"POST", "/api/auth/signout", {}, {}}));

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_FALSE(requests[0].header("Authorization")) << "no header at all without a token";
    EXPECT_EQ(requests[0].header("User-Agent"), "HalcyraLauncher/0.1.0");

    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    // The body is compact JSON with the inner quotes escaped.
    EXPECT_EQ(requests[1].body, R"({"note":"hi \"there\""})");

    EXPECT_EQ(requests[2].method, "POST");
    // A POST without a body still sends Content-Length 0, and no Content-Type.
    EXPECT_EQ(requests[2].header("Content-Length"), "0");
    EXPECT_FALSE(requests[2].header("Content-Type"));
}

TEST(ApiClient, AnswersBecomeValuesOrSentences) {
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> value;  // the JSON text of a success
        std::string message;               // of a failure
    };
    // Any 2xx succeeds: its body is parsed again, keys come back sorted, and an empty or non-JSON
    // body counts as {}. A failure uses a string "error" field as its message, and otherwise a
    // generic sentence with the status.
    const std::vector<Case> cases = {
        {200, R"({"b":1,"a":[true]})", R"({"a":[true],"b":1})", ""},
        {204, "", "{}", ""},
        {200, "<html>not json</html>", "{}", ""},
        {299, "[1,2]", "[1,2]", ""},
        {403, R"({"error":"Only testers may do that."})", std::nullopt, "Only testers may do that."},
        {403, R"({"error":5})", std::nullopt, "The launcher server answered 403."},
        {403, "<html>Forbidden</html>", std::nullopt, "The launcher server answered 403."},
        {401, R"({"error":"Sign in again."})", std::nullopt, "Sign in again."},
        {503, "", std::nullopt, "The launcher server answered 503."},
        {500, R"(["error"])", std::nullopt, "The launcher server answered 500."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        ScriptedPeer peer([&](const PeerRequest&) { return answer(c.status, c.body); });
        const auto result = send_json(api_client_new(peer.base(), "t"), {"GET", "/api/x", {}, {}});
        if (c.value) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(result->dump(), *c.value);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), (ApiError{c.message, static_cast<std::uint16_t>(c.status)}));
        }
    }
}

TEST(ApiClient, RedirectsAreNotFollowed) {
    // The peer sees only one request, so the bearer token never goes to the Location's address.
    ScriptedPeer peer([](const PeerRequest&) { return answer(302, "", "Location: http://127.0.0.1:1/elsewhere\r\n"); });
    const auto result = send_json(api_client_new(peer.base(), "secret-token"), {"GET", "/api/me", {}, {}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (ApiError{"The launcher server answered 302.", 302}));
    EXPECT_EQ(peer.requests().size(), 1u);
}

// Half an answer is not an empty one: a success whose body breaks off fails with why; an error whose body breaks
// off still reports its status.
TEST(ApiClient, ABodyThatBreaksOffIsAFailure) {
    ScriptedPeer peer([](const PeerRequest& r) {
        const int status = r.target == "/ok" ? 200 : 500;
        // The header promises 100 bytes, but only the nine of {"error": are written.
        return PeerAction{"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 100\r\n\r\n{\"error\":", true};
    });
    const ApiClient client = api_client_new(peer.base(), std::nullopt);
    const auto ok = send_json(client, {"GET", "/ok", {}, {}});
    ASSERT_FALSE(ok);
    EXPECT_TRUE(ok.error().message.starts_with("The launcher server could not be reached: ")) << ok.error().message;
    // The 200 the peer sent is not reported: the failure carries status 0.
    EXPECT_EQ(ok.error().status, 0);
    EXPECT_EQ(send_json(client, {"GET", "/fail", {}, {}}).error(),
              (ApiError{"The launcher server answered 500.", 500}));
}

// A hostile server's endless answer is read only up to the limit of what the launcher reads.
TEST(ApiClient, AnAnswerPastItsLimitIsNotRead) {
    ScriptedPeer peer([](const PeerRequest&) {
        return PeerAction{
            "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n{\"a\":\"", false, false, {}, 1ull << 30};
    });
    const auto result = send_json(api_client_new(peer.base(), std::nullopt), {"GET", "/api/me", {}, {}});
    EXPECT_EQ(result.error(),
              (ApiError{"The launcher server's answer could not be read: it is larger than 4 MiB.", 0}));
    EXPECT_LT(peer.filled(), 64u << 20);

    // answerBytes changes both the cutoff and the unit in the message: 1000 is shown in bytes, not
    // MiB.
    HttpLimits small;
    small.answerBytes = 1000;
    const auto limited = send_json(api_client_new(peer.base(), std::nullopt, small), {"GET", "/api/me", {}, {}});
    EXPECT_EQ(limited.error().message, "The launcher server's answer could not be read: it is larger than 1000 bytes.");
}

// libcurl is C: a body sink that throws ends its transfer as a failure and leaves the client usable.
TEST(ApiClient, ASinkThatThrowsEndsOnlyItsTransfer) {
    ScriptedPeer peer([](const PeerRequest&) { return answer(200, "{}"); });
    HttpClient http;
    // perform is called directly with a sink that throws: the status already read (200) is still
    // reported, and the exception's what() text becomes the error.
    const HttpOutcome outcome =
        http.perform({"GET", peer.base() + "/x", {}, {}, {}}, [](const char*, std::size_t) { throw std::bad_alloc(); });
    EXPECT_EQ(outcome.status, 200);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->description, std::bad_alloc().what());
    // A later request to the same peer still succeeds.
    EXPECT_TRUE(send_json(api_client_new(peer.base(), std::nullopt), {"GET", "/x", {}, {}}));
}

TEST(ApiClient, TransportFailures) {
    // A server that accepts and never answers, with the request limit shortened for the test.
    ScriptedPeer silent([](const PeerRequest&) { return PeerAction{"", false, true}; });
    HttpLimits limits;
    limits.request = 300ms;
    EXPECT_EQ(send_json(api_client_new(silent.base(), std::nullopt, limits), {"GET", "/api/me", {}, {}}).error(),
              (ApiError{"The launcher server took too long to answer. Check your connection and try again.", 0}));

    // A port that nobody listens on.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(fd);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    EXPECT_EQ(send_json(api_client_new(refused, std::nullopt), {"GET", "/api/me", {}, {}}).error(),
              (ApiError{"Could not reach the launcher server. Check your connection and try again.", 0}));

    // An address that does not parse fails before anything is sent.
    const auto bad = send_json(api_client_new("", std::nullopt), {"GET", "/api/me", {}, {}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("The launcher server could not be reached: ")) << bad.error().message;
    EXPECT_EQ(bad.error().status, 0);
}

TEST(ApiClient, ATokenThatWouldBreakTheHeaderIsNeverSentNorShown) {
    ScriptedPeer peer([](const PeerRequest&) { return answer(200, "{}"); });
    // The CR LF in the token would start a new header: the request must fail before any byte
    // reaches the peer, and the message must not echo the token.
    const auto result = send_json(api_client_new(peer.base(), "abc\r\nX-Injected: 1"), {"GET", "/api/me", {}, {}});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("The launcher server could not be reached: "));
    EXPECT_EQ(result.error().message.find("abc"), std::string::npos);
    EXPECT_TRUE(peer.requests().empty());
}

// The descriptors of this process that are connected to 127.0.0.1:port, with whether each is close-on-exec.
std::vector<bool> connections_to(std::uint16_t port) {
    std::vector<bool> found;
    DIR* dir = opendir("/proc/self/fd");
    // Every entry is tried; getpeername fails on descriptors that aren't connected sockets, and
    // only the port is compared, not the address.
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port)
            found.push_back((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    closedir(dir);
    return found;
}

TEST(ApiClient, ConnectionsAreNotInheritedByStartedPrograms) {
    ScriptedPeer peer([](const PeerRequest&) { return answer(200, "{}"); });
    const ApiClient client = api_client_new(peer.base(), std::nullopt);
    ASSERT_TRUE(send_json(client, {"GET", "/api/me", {}, {}}));
    // Exactly one entry: the request left one connection open, and it has FD_CLOEXEC set.
    EXPECT_EQ(connections_to(peer.port()), std::vector<bool>{true}) << "the kept-alive connection, close-on-exec";
}

TEST(ApiClient, CopiesShareOnePoolOfKeptAliveConnections) {
    ScriptedPeer peer([](const PeerRequest&) { return answer(200, R"({"ok":true})"); });
    const ApiClient client = api_client_new(peer.base(), "t");
    // Copies made one after another reuse the one kept-alive connection.
    for (int i = 0; i < 5; ++i) {
        const ApiClient copy = client;
        ASSERT_TRUE(send_json(copy, {"GET", "/api/me", {}, {}}));
    }
    EXPECT_EQ(peer.connections(), 1);

    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // Each thread owns its copy; requests running together may open more connections, at most
        // one per thread beyond the first.
        threads.emplace_back([copy = client, &failures] {
            for (int i = 0; i < 20; ++i)
                if (!send_json(copy, {"GET", "/api/me", {}, {}})) failures.fetch_add(1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // 5 + 6 × 20 = 125 requests, all answered.
    EXPECT_EQ(peer.requests().size(), 5u + kThreads * 20);
    EXPECT_LE(peer.connections(), 1 + kThreads) << "every request on a kept-alive connection of the pool";
}

}  // namespace
}  // namespace hy::client
