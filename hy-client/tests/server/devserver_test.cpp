// The client against the development launcher server: every endpoint's success, and the server's fault
// injection for the answers a real server can be made to send.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "devserver.hpp"
#include "fake_clock.hpp"
#include "hy/client/chunk_source.hpp"
#include "hy/client/endpoints.hpp"
#include "hy/client/sign_in.hpp"
#include "hy/core/records.hpp"

namespace hy::client {
namespace {

using namespace std::chrono_literals;
using hy::core::FetchError;
using test::dev::kAdmin;
using test::dev::kPlayer;
using test::dev::kTester;

// Turns any result into an optional error (nullopt on success), so the table below can hold calls
// of different result types behind one function type.
template <class T>
std::optional<ApiError> failure(const ApiResult<T>& result) {
    if (result) return std::nullopt;
    return result.error();
}

// The client's message when a 200 answer cannot be read; each case adds the name of the record it
// failed on and ": ".
constexpr std::string_view kUnderstood = "The launcher server sent an answer this launcher does not understand (";

// Each test gets hy-devserver on a fresh store, with the tester already signed in.
class DevServer : public ::testing::Test {
protected:
    // The tester's client gets the base address with a trailing slash and `signed_in`'s clients
    // get it without, so both forms are used.
    void SetUp() override {
        server = test::start_server();
        ASSERT_TRUE(server);
        auto token = server->sign_in(kTester);
        ASSERT_TRUE(token) << token.error();
        tester = api_client_new(server->base_url() + "/", *token);
    }

    // A failed sign-in marks the test failed but still answers a client, with an empty token, so
    // the test can go on.
    ApiClient signed_in(std::string_view account) {
        auto token = server->sign_in(account);
        EXPECT_TRUE(token) << token.error();
        return api_client_new(server->base_url(), token.value_or(""));
    }

    // An `ASSERT` inside a void helper only returns from the helper; the calling test keeps
    // running, already failed.
    void fault(const nlohmann::json& rule) {
        auto added = server->add_fault(rule);
        ASSERT_TRUE(added) << added.error();
    }

    // Puts a piece into the store as hy-pack would, stored as its plain bytes; answers its name.
    std::string put_piece(const std::string& bytes) {
        // The piece's name is the SHA-256 hex of its bytes and its file sits under a folder named
        // by the name's first two characters, so a fetch by that hash finds it.
        const std::string hash = hy::core::sha256_hex(bytes);
        const auto dir = server->store() / "chunks" / hash.substr(0, 2);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / hash, std::ios::binary) << bytes;
        return hash;
    }

    // Owned by the fixture; resetting it stops the server, which a later test does on purpose.
    std::unique_ptr<test::dev::TestServer> server;
    ApiClient tester;
};

TEST_F(DevServer, PlayerCalls) {
    const auto me = get_me(tester);
    ASSERT_TRUE(me) << me.error().message;
    EXPECT_EQ(me->username, kTester);
    EXPECT_TRUE(me->tester);
    EXPECT_FALSE(me->admin);

    const auto channels = get_channels(tester);
    ASSERT_TRUE(channels) << channels.error().message;
    ASSERT_EQ(channels->size(), 2u);
    // A fresh store has two channels and no published build.
    EXPECT_FALSE(channels->at(0).build) << "no build published yet";

    const auto news = get_news(tester);
    ASSERT_TRUE(news) << news.error().message;

    EXPECT_TRUE(report_installed(tester, "live", "b1"));

    // A player who asks for access is marked as having asked but is not made a tester.
    const ApiClient player = signed_in(kPlayer);
    const auto asked = api_request_access(player, "please");
    ASSERT_TRUE(asked) << asked.error().message;
    EXPECT_TRUE(asked->requested);
    EXPECT_FALSE(asked->tester);

    // Nothing is published, so the channel has no manifest and the server answers 404.
    const auto manifest = get_manifest(tester, "live");
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().status, 404);

    // After signing out, the same token is refused with 401, as is a client with no token at all.
    EXPECT_TRUE(api_sign_out(tester));
    const auto gone = get_me(tester);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().status, 401);
    EXPECT_EQ(get_me(api_client_new(server->base_url(), std::nullopt)).error().status, 401);
}

TEST_F(DevServer, AdministratorPassThrough) {
    const ApiClient admin = signed_in(kAdmin);
    const auto overview = admin_request(admin, "GET", "/api/admin/overview", std::nullopt);
    ASSERT_TRUE(overview) << overview.error().message;
    ASSERT_TRUE(overview->is_object());
    EXPECT_TRUE(overview->contains("testers"));

    // A news item posted by the administrator is read back by the tester.
    const auto news = admin_request(admin, "POST", "/api/admin/news",
                                    nlohmann::json{{"title", "Hello"}, {"body", "World"}, {"tag", "dev"}});
    ASSERT_TRUE(news) << news.error().message;
    const auto read = get_news(tester);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_FALSE(read->empty());
    EXPECT_EQ(read->front().title, "Hello");

    // A tester on an administrator path is refused with 403 and a message to show.
    const auto refused = admin_request(tester, "GET", "/api/admin/overview", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 403);
    EXPECT_FALSE(refused.error().message.empty());
}

// Each case makes the server send one 200 answer the client cannot read; status stays 0 because
// the HTTP status was fine, and the message names the record that failed. Cases: HTML, a null
// avatar, a duplicate `at`, a negative `fileCount`, and an object without a profile.
TEST_F(DevServer, AnswersNotUnderstood) {
    struct Case {
        std::string path;
        std::string body;
        std::function<std::optional<ApiError>()> call;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"/api/me", "<html>hi</html>", [&] { return failure(get_me(tester)); }, "profile"},
        {"/api/me",
         R"({"profile":{"discordId":"1","name":"n","avatar":null,"tester":true,"admin":false,"channels":[]}})",
         [&] { return failure(get_me(tester)); }, "profile"},
        {"/api/news", R"({"news":[{"id":"1","title":"t","body":"b","at":"a","at":"b"}]})",
         [&] { return failure(get_news(tester)); }, "news"},
        {"/api/channels", R"({"channels":[{"id":"live","label":"Live","build":{"id":"b","fileCount":-1}}]})",
         [&] { return failure(get_channels(tester)); }, "channels"},
        {"/api/access/request", "{}", [&] { return failure(api_request_access(tester, "x")); }, "profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body);
        fault({{"path", c.path}, {"status", 200}, {"body", c.body}, {"count", 1}});
        const auto error = c.call();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->status, 0);
        EXPECT_TRUE(error->message.starts_with(std::string(kUnderstood) + c.key + ": ")) << error->message;
    }
    // A manifest that cannot be read has its own message, not the general one.
    fault(
        {{"path", "/api/manifest/*"}, {"status", 200}, {"body", "<html>"}, {"contentType", "text/html"}, {"count", 1}});
    const auto manifest = get_manifest(tester, "live");
    ASSERT_FALSE(manifest);
    EXPECT_TRUE(manifest.error().message.starts_with("The build list could not be read: "));
    // A 503 cites only its status; its HTML body is not read.
    fault({{"path", "/api/news"}, {"status", 503}, {"body", "<html>busy</html>"}, {"count", 1}});
    EXPECT_EQ(get_news(tester).error(), (ApiError{"The launcher server answered 503.", 503}));
}

// A hung answer with a 300 ms request limit gives the timeout message with status 0. Faults are
// cleared before the server is stopped, and a stopped server gives the unreachable message.
TEST_F(DevServer, AServerThatNeverAnswersAndOneThatIsGone) {
    fault({{"path", "/api/me"}, {"hang", true}});
    HttpLimits limits;
    limits.request = 300ms;
    const ApiClient impatient = api_client_new(server->base_url(), tester.token(), limits);
    EXPECT_EQ(get_me(impatient).error(),
              (ApiError{"The launcher server took too long to answer. Check your connection and try again.", 0}));
    ASSERT_TRUE(server->clear_faults());

    const std::string base = server->base_url();
    server.reset();
    EXPECT_EQ(get_me(api_client_new(base, "t")).error(),
              (ApiError{"Could not reach the launcher server. Check your connection and try again.", 0}));
}

TEST_F(DevServer, Pieces) {
    const std::string bytes(300'000, 'p');
    const std::string hash = put_piece(bytes);
    hy::test::FakeClock clock;  // the back-off runs on it, so retries take no real time
    // A rate of zero neither waits nor charges, so the limiter does not slow these fetches.
    auto limiter = std::make_shared<RateLimiter>(0, clock);
    auto stop = hy::core::make_cancel_flag();
    auto source = [&](const std::string& token) {
        return HttpChunkSource(tester.http(), tester.baseUrl(), token, limiter, stop, clock);
    };
    HttpChunkSource pieces = source(*tester.token());
    std::vector<std::byte> out;
    auto text = [&] { return std::string(reinterpret_cast<const char*>(out.data()), out.size()); };

    ASSERT_TRUE(pieces.fetch(hash, bytes.size(), out));
    EXPECT_EQ(text(), bytes);

    // One 500 is retried and the fetch still succeeds.
    fault({{"path", "/api/chunks/*"}, {"status", 500}, {"count", 1}});
    ASSERT_TRUE(pieces.fetch(hash, bytes.size(), out));
    EXPECT_EQ(text(), bytes);

    // One answer cut after 1000 bytes is retried and the fetch still succeeds.
    fault({{"path", "/api/chunks/*"}, {"dropAfter", 1000}, {"count", 1}});
    ASSERT_TRUE(pieces.fetch(hash, bytes.size(), out));
    EXPECT_EQ(text(), bytes);

    // Five cuts in a row outlast the retries, and the fetch fails with the dropped-connection
    // text.
    fault({{"path", "/api/chunks/*"}, {"dropAfter", 1000}, {"count", 5}});
    EXPECT_EQ(pieces.fetch(hash, bytes.size(), out).error(),
              (FetchError{FetchError::Failed{download_failed_text("the connection dropped mid-download")}}));

    // A hash that names no stored piece gives `MissingChunk`.
    EXPECT_EQ(pieces.fetch(std::string(64, '0'), 1, out).error(), (FetchError{FetchError::MissingChunk{}}));
    // An unknown token and a signed-in player who is not a tester both end as `SignInExpired`.
    EXPECT_EQ(source("not-a-session").fetch(hash, 1, out).error(), (FetchError{FetchError::SignInExpired{}}));
    const ApiClient player = signed_in(kPlayer);
    EXPECT_EQ(source(*player.token()).fetch(hash, 1, out).error(), (FetchError{FetchError::SignInExpired{}}));
}

// A piece that trickles in under the floor is a dropped connection, even one that would have arrived whole in
// a few seconds: the piece source waits its back-off and asks again, and a whole answer ends the fetch.
TEST_F(DevServer, APieceThatTricklesIsADroppedConnection) {
    // A floor of 1000 bytes a second over a 500 ms window cuts the 100-bytes-a-second trickle long
    // before its five seconds end.
    const std::string bytes(500, 'p');  // 5 s at the trickle's 100 bytes a second
    const std::string hash = put_piece(bytes);
    HttpLimits limits;
    limits.floorBytesPerSecond = 1000;
    limits.floorWindow = 500ms;
    const ApiClient api = api_client_new(server->base_url(), tester.token(), limits);
    hy::test::FakeClock clock;
    HttpChunkSource pieces(api.http(), api.baseUrl(), *api.token(), std::make_shared<RateLimiter>(0, clock),
                           hy::core::make_cancel_flag(), clock);
    std::vector<std::byte> out;

    fault({{"path", "/api/chunks/*"}, {"bytesPerSecond", 100}, {"count", 5}});
    EXPECT_EQ(pieces.fetch(hash, bytes.size(), out).error(),
              (FetchError{FetchError::Failed{download_failed_text("the connection dropped mid-download")}}));

    // Taken after the first fetch, so the back-offs of the failed fetch are not counted.
    const auto before = clock.elapsed();
    fault({{"path", "/api/chunks/*"}, {"bytesPerSecond", 100}, {"count", 1}});
    ASSERT_TRUE(pieces.fetch(hash, bytes.size(), out));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), bytes);
    // One 800 ms back-off on the fake clock: the first attempt was cut and the second came whole.
    EXPECT_EQ(clock.elapsed() - before, 800ms) << "one back-off: the second attempt brought the piece";
}

// Runs the browser's part of a sign-in for both choices, while the loopback listener waits on
// another thread.
TEST(DevServerSignIn, TheBrowserComesBackThroughTheListener) {
    for (const std::string_view answer : {"approve", "deny"}) {
        SCOPED_TRACE(answer);
        auto server = test::start_server();
        ASSERT_TRUE(server);
        auto pending = begin_sign_in(server->base_url() + "/");
        ASSERT_TRUE(pending);
        auto cancel = hy::core::make_cancel_flag();
        auto waited = std::async(std::launch::async, [&] { return wait_for_sign_in_callback(*pending, 60s, cancel); });

        // The server's sign-in page choice, as the player's click sends it.
        const std::string choose = server->base_url() + "/auth/choose" + pending->url.substr(pending->url.find('?')) +
                                   (answer == "approve" ? "&account=" + std::string(kTester) : "&deny=1");
        const auto chosen = test::dev::http("GET", choose);
        ASSERT_EQ(chosen.status, 302) << chosen.body;
        // The server redirects to the client's loopback callback; the callback answers with its
        // own redirect to the done page, whose result shows the choice.
        const auto callback = test::dev::http("GET", chosen.headers.at("location"));
        EXPECT_EQ(callback.status, 302);
        const auto grant = waited.get();
        if (answer == "deny") {
            EXPECT_EQ(callback.headers.at("location"), server->base_url() + "/auth/done?result=denied");
            // A denial reaches the waiting listener as `Denied`.
            EXPECT_EQ(grant, std::unexpected(SignInError{SignInError::Denied{}}));
            continue;
        }
        EXPECT_EQ(callback.headers.at("location"), server->base_url() + "/auth/done?result=ok");
        ASSERT_TRUE(grant);
        const ApiClient anonymous = api_client_new(server->base_url(), std::nullopt);
        // The grant and the pending verifier are exchanged for a session: `first` is the token and
        // `second` the profile.
        const auto session = exchange_grant(anonymous, *grant, pending->verifier, "Linux launcher");
        ASSERT_TRUE(session) << session.error().message;
        EXPECT_EQ(session->second.username, kTester);
        EXPECT_TRUE(get_me(api_client_new(server->base_url(), session->first)));
        // A grant is good once.
        EXPECT_FALSE(exchange_grant(anonymous, *grant, pending->verifier, "Linux launcher"));
    }
}

}  // namespace
}  // namespace hy::client
