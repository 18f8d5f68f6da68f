// Fault rules, driven over HTTP while the server runs: a status for the next N requests, odd bodies, a delay,
// a request that is never answered, a body cut after K bytes, a corrupted body; rules met in order, cleared
// at once; none of it without --faults.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "fixture.hpp"

namespace hy::devserver::test {
namespace {

class Faults : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        put_build("b1", {{"game.exe", piece_bytes}}, "live");
        piece = "/api/chunks/" + core::sha256_hex(piece_bytes);
    }
    void add(const json& rule) {
        auto added = server->add_fault(rule);
        ASSERT_TRUE(added) << added.error();
    }
    const std::string piece_bytes = std::string(100000, 'p') + "end";
    std::string piece;
};

TEST_F(Faults, StatusForTheNextNRequestsThenNormal) {
    add({{"path", "/api/chunks/*"}, {"status", 500}, {"count", 2}});
    for (int i = 0; i < 2; ++i) {
        const HttpAnswer failed = as("tess", "GET", piece);
        EXPECT_EQ(failed.status, 500);
        EXPECT_TRUE(body_of(failed)["error"].is_string());
    }
    const HttpAnswer ok = as("tess", "GET", piece);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, piece_bytes);
}

TEST_F(Faults, RulesMatchPathAndMethodInTheOrderAdded) {
    token("tess");  // signed in before the rules catch the exchange too
    add({{"path", "/api/me"}, {"method", "POST"}, {"status", 418}});
    add({{"path", "/api/*"}, {"status", 503}, {"count", 1}});
    add({{"path", "/api/m?"}, {"status", 599}});  // '?' is a plain character
    EXPECT_EQ(as("tess", "GET", "/api/me").status, 503);
    EXPECT_EQ(as("tess", "GET", "/api/me").status, 200);
    EXPECT_EQ(as("tess", "POST", "/api/me").status, 418);
    EXPECT_EQ(as("tess", "GET", "/api/me?x=1").status, 200);  // the query is not part of the path
}

TEST_F(Faults, OddBodiesAreSentAsGiven) {
    add({{"path", "/api/news"},
         {"status", 403},
         {"body", "<html>no</html>"},
         {"contentType", "text/html"},
         {"count", 1}});
    add({{"path", "/api/news"}, {"status", 200}, {"body", ""}, {"count", 1}});
    add({{"path", "/api/news"}, {"status", 401}, {"body", R"({"error":5})"}, {"count", 1}});
    const HttpAnswer html = as("tess", "GET", "/api/news");
    EXPECT_EQ(html.status, 403);
    EXPECT_EQ(html.body, "<html>no</html>");
    EXPECT_EQ(html.header("content-type"), "text/html");
    const HttpAnswer empty = as("tess", "GET", "/api/news");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
    const HttpAnswer number = as("tess", "GET", "/api/news");
    EXPECT_EQ(number.status, 401);
    EXPECT_EQ(number.body, R"({"error":5})");
}

TEST_F(Faults, HangNeverAnswersUntilCleared) {
    add({{"path", "/api/me"}, {"hang", true}});
    const HttpAnswer timed_out = http("GET", url("/api/me"), "", token("tess"), 300);
    EXPECT_EQ(timed_out.status, 0);
    EXPECT_FALSE(timed_out.error.empty());
    ASSERT_TRUE(server->clear_faults());
    EXPECT_EQ(as("tess", "GET", "/api/me").status, 200);
}

TEST_F(Faults, DelayHoldsTheAnswerBack) {
    add({{"path", "/api/me"}, {"delayMs", 10000}, {"count", 1}});
    // The client gives up long before the delay ends; the delay itself is not timed here.
    EXPECT_EQ(http("GET", url("/api/me"), "", token("tess"), 300).status, 0);
    add({{"path", "/api/me"}, {"delayMs", 1}, {"count", 1}});
    EXPECT_EQ(as("tess", "GET", "/api/me").status, 200);
}

TEST_F(Faults, DropAfterSendsKBytesThenCloses) {
    add({{"path", "/api/chunks/*"}, {"dropAfter", 1000}, {"count", 1}});
    const HttpAnswer cut = as("tess", "GET", piece);
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(cut.header("content-length"), std::to_string(piece_bytes.size()));
    EXPECT_EQ(cut.body, piece_bytes.substr(0, 1000));
    EXPECT_FALSE(cut.error.empty());
    EXPECT_EQ(as("tess", "GET", piece).body, piece_bytes);
}

// The body goes out a few bytes at a time with its full length announced; a client that gives up has only a
// part of it. The pace itself is not timed here.
TEST_F(Faults, BytesPerSecondTricklesTheBody) {
    add({{"path", "/api/chunks/*"}, {"bytesPerSecond", 1000}, {"count", 1}});
    const HttpAnswer slow = http("GET", url(piece), "", token("tess"), 1000);
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.header("content-length"), std::to_string(piece_bytes.size()));
    EXPECT_LT(slow.body.size(), piece_bytes.size());  // the whole body would take 100 s
    EXPECT_EQ(slow.body, piece_bytes.substr(0, slow.body.size()));
    EXPECT_FALSE(slow.error.empty());
    EXPECT_EQ(as("tess", "GET", piece).body, piece_bytes);
}

// A paced body is held back only while its rule stands: once the rules are cleared, the rest goes out at once
// (a test trickles pieces to keep a download running, then lets it finish).
TEST_F(Faults, ClearingTheRulesLetsATrickledBodyGoAtOnce) {
    add({{"path", "/api/chunks/*"}, {"bytesPerSecond", 1}});  // the whole body would take more than a day
    const std::string base = server->base_url();
    const int port = std::stoi(base.substr(base.rfind(':') + 1));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET " + piece + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                token("tess") + "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Reads what has come until `enough` holds, the peer closes, or a hang's time has passed.
    std::string answer;
    auto read_until = [&](auto enough) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!enough() && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    };
    // The headers come first: the request has met the rule, and its body is trickling.
    read_until([&] { return answer.find("\r\n\r\n") != std::string::npos; });
    const auto head = answer.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << answer;
    ASSERT_TRUE(server->clear_faults());
    read_until([&] { return answer.size() >= head + 4 + piece_bytes.size(); });
    ::close(fd);
    EXPECT_EQ(answer.substr(head + 4), piece_bytes);
}

TEST_F(Faults, CorruptChangesOneByte) {
    add({{"path", "/api/chunks/*"}, {"corrupt", true}, {"count", 1}});
    const HttpAnswer bad = as("tess", "GET", piece);
    EXPECT_EQ(bad.status, 200);
    ASSERT_EQ(bad.body.size(), piece_bytes.size());
    EXPECT_NE(bad.body, piece_bytes);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < bad.body.size(); ++i) differ += bad.body[i] != piece_bytes[i];
    EXPECT_EQ(differ, 1u);
}

TEST_F(Faults, BadRulesAreRefused) {
    for (const json& rule :
         {json{{"status", 500}}, json{{"path", "/x"}}, json{{"path", "/x"}, {"status", 99}},
          json{{"path", "/x"}, {"count", -1}, {"status", 500}}, json{{"path", "/x"}, {"hang", 1}},
          json{{"path", "/x"}, {"body", "b"}}, json{{"path", "/x"}, {"bytesPerSecond", 0}}, json::array()}) {
        const HttpAnswer answer = http("POST", url("/_faults"), rule.dump());
        EXPECT_EQ(answer.status, 400) << rule.dump();
        EXPECT_TRUE(body_of(answer)["error"].is_string());
    }
}

TEST_F(Faults, ControlPathExistsOnlyWhenAskedFor) {
    auto plain = TestServer::start({.store = {}, .args = {}, .faults = false});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(http("POST", (*plain)->base_url() + "/_faults", R"({"path":"/x","status":500})").status, 404);
}

}  // namespace
}  // namespace hy::devserver::test
