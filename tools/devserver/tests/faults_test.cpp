// Fault rules, driven over HTTP while the server runs: a status for the next N requests, odd bodies, a delay,
// a request that is never answered, a body cut after K bytes, a corrupted body; rules met in order, cleared
// at once; none of it without --faults.
#include <chrono>
#include <optional>

#include "fixture.hpp"
#include "hy/core/util/ascii.hpp"
#include "raw_peer.hpp"

namespace hy::devserver::test {
namespace {

// The limit of a wait for what the server must send: only a hang reaches it.
constexpr auto kHang = std::chrono::seconds(120);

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

// A request for `path` as a hand-driven client sends it, with the bearer token.
std::string raw_request(const std::string& path, const std::string& token) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
           "\r\nConnection: close\r\n\r\n";
}

// The part of a raw answer after its head, once the head has come.
std::optional<std::string> body_after_head(const std::string& answer) {
    const auto head = answer.find("\r\n\r\n");
    if (head == std::string::npos) return std::nullopt;
    return answer.substr(head + 4);
}

// The body goes out a few bytes at a time with its full length announced; a client that gives up as its first
// bytes arrive has only a part of it (the whole would take 100 s). The pace itself is not timed here.
TEST_F(Faults, BytesPerSecondTricklesTheBody) {
    add({{"path", "/api/chunks/*"}, {"bytesPerSecond", 1000}, {"count", 1}});
    {
        RawPeer peer(server->base_url());
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(peer.send(raw_request(piece, token("tess"))));
        const std::string answer = peer.read_until(
            [](const std::string& text) {
                const auto body = body_after_head(text);
                return body && !body->empty();
            },
            kHang);
        const auto body = body_after_head(answer);
        ASSERT_TRUE(body && !body->empty()) << answer;
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
        EXPECT_NE(core::lowercase_ascii(answer.substr(0, answer.size() - body->size()))
                      .find("\r\ncontent-length: " + std::to_string(piece_bytes.size()) + "\r\n"),
                  std::string::npos)
            << answer;
        EXPECT_LT(body->size(), piece_bytes.size());
        EXPECT_EQ(*body, piece_bytes.substr(0, body->size()));
    }
    EXPECT_EQ(as("tess", "GET", piece).body, piece_bytes);
}

// A paced body is held back only while its rule stands: once the rules are cleared, the rest goes out at once
// (a test trickles pieces to keep a download running, then lets it finish).
TEST_F(Faults, ClearingTheRulesLetsATrickledBodyGoAtOnce) {
    add({{"path", "/api/chunks/*"}, {"bytesPerSecond", 1}});  // the whole body would take more than a day
    RawPeer peer(server->base_url());
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.send(raw_request(piece, token("tess"))));
    // The head comes first: the request has met the rule, and its body is trickling.
    ASSERT_TRUE(body_after_head(
        peer.read_until([](const std::string& text) { return body_after_head(text).has_value(); }, kHang)));
    ASSERT_TRUE(server->clear_faults());
    const std::size_t whole = piece_bytes.size();
    const auto body = body_after_head(peer.read_until(
        [&](const std::string& text) { return body_after_head(text).value_or("").size() >= whole; }, kHang));
    EXPECT_EQ(body, piece_bytes);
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
