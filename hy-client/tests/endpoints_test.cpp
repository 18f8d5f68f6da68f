// The endpoints against a scripted peer, where every odd answer can be sent exactly.
#include "hy/client/endpoints.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stop_token>
#include <thread>

#include "hy/store/manifest_forms.hpp"
#include "scripted_peer.hpp"

namespace hy::client {
namespace {

using namespace std::chrono_literals;
using test::http_answer;
using test::PeerAction;
using test::PeerRequest;
using test::ScriptedPeer;

// The profile exactly as the server sends it; kAda is the Profile the tests expect get_me,
// api_request_access and exchange_grant to build from it.
constexpr std::string_view kProfile =
    R"({"discordId":"42","name":"Ada","avatar":"https://a/1.png","tester":true,"admin":false,"channels":["live"]})";
const Profile kAda{"42", "Ada", "", "https://a/1.png", true, false, {"live"}, false};

// Builds the sentence the client gives for an answer it cannot read, naming the key and the
// parser's description. Tests often compare only a prefix of it, because the client's message may
// go on past the description, for example with where in the answer the fault lies.
std::string not_understood(std::string_view key, std::string_view description) {
    return "The launcher server sent an answer this launcher does not understand (" + std::string(key) + ": " +
           std::string(description) + ").";
}

// One peer answering every request with the same status and body.
struct Fixed {
    // Each Fixed owns its own peer, so requests from one case never reach another. The peer must
    // stay declared before the client: members are built in declaration order, and the client is
    // created from peer.base().
    Fixed(int status, std::string body)
        : peer([status, body](const PeerRequest&) { return PeerAction{http_answer(status, body)}; }),
          client(api_client_new(peer.base(), "tok")) {}
    ScriptedPeer peer;
    ApiClient client;
};

// get_me and api_request_access read the same profile key from an object. The peer records
// requests in order, so index 0 is the GET and index 1 is the POST.
TEST(Endpoints, ProfileAnswers) {
    {
        Fixed f(200, R"({"ok":1,"profile":)" + std::string(kProfile) + "}");
        EXPECT_EQ(get_me(f.client), kAda);
        EXPECT_EQ(api_request_access(f.client, "let me in"), kAda);
        const auto requests = f.peer.requests();
        EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET /api/me");
        EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /api/access/request");
        EXPECT_EQ(requests[1].body, R"({"note":"let me in"})");
    }
    struct Case {
        std::string body;
        std::string description;  // how the answer begins to be described
    };
    // Every body without a readable profile key is described as null: a bare profile without its
    // wrapper, text that is not JSON, an empty body, an array and an explicit null. Only a profile
    // that is present but lacks avatar gets a field-level description.
    const std::vector<Case> cases = {
        {std::string(kProfile), "invalid type: null, expected struct Profile"},
        {"not json", "invalid type: null, expected struct Profile"},
        {"", "invalid type: null, expected struct Profile"},
        {"[1]", "invalid type: null, expected struct Profile"},
        {R"({"profile":null})", "invalid type: null, expected struct Profile"},
        {R"({"profile":{"discordId":"1","name":"n","tester":true,"admin":true,"channels":[]}})",
         "missing field `avatar`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Fixed f(200, c.body);
        const auto result = get_me(f.client);
        ASSERT_FALSE(result);
        // Status 0 marks an answer that arrived but could not be read, as opposed to an HTTP
        // failure status.
        EXPECT_EQ(result.error().status, 0);
        // starts_with pins the opening sentence and the find checks that the description follows
        // the key. Together they allow for text the client may add after the description.
        EXPECT_TRUE(result.error().message.starts_with(not_understood("profile", c.description).substr(0, 90)));
        EXPECT_NE(result.error().message.find("(profile: " + c.description), std::string::npos)
            << result.error().message;
    }
    // On a failure status, the server's own error sentence and the status are passed through
    // unchanged.
    Fixed expired(401, R"({"error":"Your session ended."})");
    EXPECT_EQ(get_me(expired.client).error(), (ApiError{"Your session ended.", 401}));
}

TEST(Endpoints, Lists) {
    {
        Fixed f(200, R"({"news":[]})");
        EXPECT_EQ(get_news(f.client), std::vector<NewsItem>{});
    }
    {
        // A news item may be an object or a positional array. Tracing both: the object's tag "x"
        // lands fourth and at "A" lands fifth, while the array's fourth element "" and fifth "A2"
        // land in the same two places. So array order is id, title, body, tag, at, and the sixth
        // field ends empty in both.
        Fixed f(200, R"({"news":[{"id":"1","title":"T","body":"B","at":"A","tag":"x"},["2","T2","B2","","A2"]]})");
        const auto news = get_news(f.client);
        ASSERT_TRUE(news) << news.error().message;
        EXPECT_EQ(*news, (std::vector<NewsItem>{{"1", "T", "B", "x", "A", ""}, {"2", "T2", "B2", "", "A2", ""}}));
    }
    {
        // An object without news reads as null, not as an empty list; only an explicit [] gives an
        // empty list.
        Fixed f(200, "{}");
        EXPECT_EQ(get_news(f.client).error(),
                  (ApiError{not_understood("news", "invalid type: null, expected a sequence"), 0}));
    }
    {
        // One item missing body fails the whole list rather than being dropped.
        Fixed f(200, R"({"news":[{"id":"1","title":"T","body":"B","at":"A"},{"id":"2","title":"T"}]})");
        const auto news = get_news(f.client);
        ASSERT_FALSE(news);
        EXPECT_TRUE(news.error().message.starts_with(
            "The launcher server sent an answer this launcher does not understand (news: missing field `body`"))
            << news.error().message;
    }
    {
        // A channel without build or promotedAt gets nullopt for both. The second channel's nested
        // build is read through to its storedSize.
        Fixed f(200, R"({"channels":[{"id":"test","label":"Test","allowed":true},)"
                     R"({"id":"live","label":"Live","build":{"id":"b9","storedSize":5},"promotedAt":"P"}]})");
        const auto channels = get_channels(f.client);
        ASSERT_TRUE(channels) << channels.error().message;
        ASSERT_EQ(channels->size(), 2u);
        EXPECT_EQ((*channels)[0], (ChannelInfo{"test", "Test", std::nullopt, std::nullopt, true}));
        EXPECT_EQ((*channels)[1].build->storedSize, 5u);
        EXPECT_EQ(f.peer.requests()[0].target, "/api/channels");
    }
    {
        // An object where the list belongs is refused even though it looks like one channel.
        Fixed f(200, R"({"channels":{"id":"live"}})");
        EXPECT_EQ(get_channels(f.client).error().message.substr(0, 90),
                  not_understood("channels", "invalid type: map, expected a sequence").substr(0, 90));
    }
}

TEST(Endpoints, GrantExchange) {
    {
        Fixed f(200, R"({"token":"sess-1","profile":)" + std::string(kProfile) + "}");
        // The grant, verifier and device are sent as a JSON body, and the answer gives back the
        // session token and the profile as a pair.
        const auto result = exchange_grant(f.client, "g", "v", "Linux launcher");
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->first, "sess-1");
        EXPECT_EQ(result->second, kAda);
        const auto r = f.peer.requests().at(0);
        EXPECT_EQ(r.method + " " + r.target, "POST /api/auth/exchange");
        EXPECT_EQ(nlohmann::json::parse(r.body),
                  (nlohmann::json{{"grant", "g"}, {"verifier", "v"}, {"device", "Linux launcher"}}));
    }
    {
        // A token of the wrong type fails, and the message names token rather than profile.
        Fixed f(200, R"({"profile":)" + std::string(kProfile) + R"(,"token":5})");
        const auto result = exchange_grant(f.client, "g", "v", "d");
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with(
            "The launcher server sent an answer this launcher does not understand (token: "));
    }
    {
        // A token alone is not enough: the missing profile is what the error names.
        Fixed f(200, R"({"token":"t"})");
        EXPECT_EQ(exchange_grant(f.client, "g", "v", "d").error(),
                  (ApiError{not_understood("profile", "invalid type: null, expected struct Profile"), 0}));
    }
}

TEST(Endpoints, Manifests) {
    // One file of one chunk, the chunk written as an array whose second element is what
    // chunks.at(0).size reads as 3.
    const std::string manifest =
        R"({"format":1,"id":"b1","exe":"Game.bin","files":[{"path":"Game.bin","size":3,"sha256":")" +
        std::string(64, 'a') + R"(","chunks":[[")" + std::string(64, 'b') + R"(",3,3]]}]})";
    {
        Fixed f(200, manifest);
        const auto result = get_manifest(f.client, "live");
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->id, "b1");
        EXPECT_EQ(result->files.at(0).chunks.at(0).size, 3u);
        EXPECT_EQ(f.peer.requests().at(0).target, "/api/manifest/live");
    }
    {
        // 204 is a success status but carries no manifest, so it fails with a generic sentence and
        // keeps the status.
        Fixed f(204, "");
        EXPECT_EQ(get_manifest(f.client, "live").error(), (ApiError{"The launcher server answered 204.", 204}));
    }
    {
        Fixed f(401, R"({"error":"Sign in again."})");
        EXPECT_EQ(get_manifest(f.client, "live").error(), (ApiError{"Sign in again.", 401}));
    }
    // Both HTML and a manifest that is valid JSON but incomplete fail as an unreadable build list
    // with status 0.
    for (const std::string& body : {std::string("<html>hello</html>"), std::string(R"({"format":1})")}) {
        Fixed f(200, body);
        const auto result = get_manifest(f.client, "live");
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with("The build list could not be read: ")) << result.error().message;
        EXPECT_EQ(result.error().status, 0);
    }
    {
        ScriptedPeer peer([](const PeerRequest&) {
            // The answer promises 500 bytes and the connection closes after a few, so the manifest
            // never arrives whole.
            return PeerAction{"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"format\":1,", true};
        });
        const auto result = get_manifest(api_client_new(peer.base(), "t"), "live");
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with("The build list could not be read: ")) << result.error().message;
    }
    {
        // A manifest has a body limit of its own; a profile breaking off mid-answer fails with why.
        HttpLimits limits;
        // The 100-byte limit is below the size of the manifest, so the manifest is refused as too
        // large. The profile request on the same client fails differently: its body breaks off, so
        // it reports the server as unreachable.
        limits.manifestBytes = 100;
        ScriptedPeer big([&](const PeerRequest& r) {
            if (r.target == "/api/me") return PeerAction{"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n{", true};
            return PeerAction{http_answer(200, manifest)};
        });
        const ApiClient client = api_client_new(big.base(), "t", limits);
        EXPECT_EQ(get_manifest(client, "live").error(),
                  (ApiError{"The build list could not be read: it is larger than 100 bytes", 0}));
        EXPECT_TRUE(get_me(client).error().message.starts_with("The launcher server could not be reached: "))
            << get_me(client).error().message;
    }
    {
        // The manifest has a longer time limit of its own than the other calls.
        ScriptedPeer slow([&](const PeerRequest&) {
            // The peer waits 400 ms before answering. The manifest runs under longRequest (20 s)
            // and succeeds, while news runs under request (100 ms) and times out.
            return PeerAction{http_answer(200, manifest), false, false, 400ms};
        });
        HttpLimits limits;
        limits.request = 100ms;
        limits.longRequest = 20s;
        const ApiClient client = api_client_new(slow.base(), "t", limits);
        EXPECT_TRUE(get_manifest(client, "test"));
        EXPECT_EQ(get_news(client).error().message,
                  "The launcher server took too long to answer. Check your connection and try again.");
    }
}

// A stop ends the wait for a manifest the server never sends, long before the manifest's own time limit would.
TEST(Endpoints, AStopEndsTheWaitForAManifest) {
    // The peer never answers, so only the stop can end the call.
    ScriptedPeer silent([](const PeerRequest&) { return PeerAction{"", false, true}; });
    const ApiClient client = api_client_new(silent.base(), "t");
    auto stop = std::make_shared<std::stop_source>();
    auto fetched = std::async(std::launch::async, [&] { return get_manifest(client, "live", stop); });
    while (silent.requests().empty()) std::this_thread::sleep_for(10ms);
    stop->request_stop();
    // The 120 s bound only keeps a broken stop from hanging the test.
    ASSERT_EQ(fetched.wait_for(120s), std::future_status::ready) << "the stop was not seen";
    EXPECT_EQ(fetched.get().error().status, 0);
}

// A manifest may come compressed, in either coding the client asks for; its limit holds for the decoded bytes,
// so an answer of a few hundred bytes that decodes to far more is refused as too large, not decoded into memory.
TEST(Endpoints, AManifestMayComeCompressed) {
    using hy::store::ManifestCoding;
    const std::string manifest =
        R"({"format":1,"id":"b1","exe":"Game.bin","files":[{"path":"Game.bin","size":3,"sha256":")" +
        std::string(64, 'a') + R"(","chunks":[[")" + std::string(64, 'b') + R"(",3,3]]}]})";
    // Compresses the text with the given coding. A compression failure is recorded as a test
    // failure and yields an empty string.
    const auto coded = [](std::string_view plain, ManifestCoding coding) {
        auto bytes = hy::store::compress_manifest(plain, coding);
        EXPECT_TRUE(bytes) << bytes.error();
        return bytes.value_or("");
    };
    for (const ManifestCoding coding : hy::store::kManifestCodings) {
        SCOPED_TRACE(hy::store::coding_token(coding));
        const std::string encoding = "Content-Encoding: " + std::string(hy::store::coding_token(coding)) + "\r\n";
        const std::string body = coded(manifest, coding);
        ScriptedPeer peer([&](const PeerRequest&) { return PeerAction{http_answer(200, body, encoding)}; });
        HttpLimits limits;
        limits.manifestBytes = 65536;
        const ApiClient client = api_client_new(peer.base(), "t", limits);
        const auto result = get_manifest(client, "live");
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->id, "b1");
        // Only the manifest request advertises both codings. The peer answers news with the
        // manifest as well, which is why get_news is expected to fail here.
        EXPECT_EQ(peer.requests().at(0).header("Accept-Encoding"), "zstd, gzip");
        EXPECT_FALSE(get_news(client));
        EXPECT_EQ(peer.requests().at(1).header("Accept-Encoding"), std::nullopt) << "only a manifest asks for it";

        // 16 MiB of spaces compresses to under 64 KiB, so the refusal can only come from counting
        // the decoded bytes against manifestBytes.
        const std::string bomb = coded(std::string(16u << 20, ' '), coding);
        ASSERT_LT(bomb.size(), 65536u);
        ScriptedPeer bomber([&](const PeerRequest&) { return PeerAction{http_answer(200, bomb, encoding)}; });
        EXPECT_EQ(get_manifest(api_client_new(bomber.base(), "t", limits), "live").error(),
                  (ApiError{"The build list could not be read: it is larger than 65536 bytes", 0}));

        // A plain manifest labelled with a coding fails to decode, and this is reported as an
        // unreadable build list.
        ScriptedPeer broken([&](const PeerRequest&) { return PeerAction{http_answer(200, manifest, encoding)}; });
        const auto unreadable = get_manifest(api_client_new(broken.base(), "t", limits), "live");
        ASSERT_FALSE(unreadable);
        EXPECT_TRUE(unreadable.error().message.starts_with("The build list could not be read: "))
            << unreadable.error().message;
    }
}

TEST(Endpoints, AdministratorPassThrough) {
    Fixed f(200, R"({"z":1,"a":{"y":2,"b":3}})");
    // The method and path pass through as given, and the JSON body is sent with a JSON content
    // type.
    const auto answer = admin_request(f.client, "DELETE", "/api/admin/builds/b1", nlohmann::json{{"why", "old"}});
    ASSERT_TRUE(answer) << answer.error().message;
    // Keys come back sorted because nlohmann::json keeps object keys in a sorted map, not because
    // the server sorted them.
    EXPECT_EQ(answer->dump(), R"({"a":{"b":3,"y":2},"z":1})");
    EXPECT_TRUE(admin_request(f.client, "PATCH", "/api/admin/x", std::nullopt));
    EXPECT_TRUE(admin_request(f.client, "get", "/api/admin/y", std::nullopt));
    EXPECT_TRUE(admin_request(f.client, "GET", "/api/admin/z", nlohmann::json::array({1})));
    // Methods with spaces, control characters, punctuation such as a parenthesis, non-ASCII bytes,
    // or no text at all are refused before anything is sent. Lower-case "get" is accepted and sent
    // as written, so case is not what is checked.
    for (const std::string bad : {"", "GET ", "DE LETE", "GET\r\n", "G(ET", "P\xC3\xA9"})
        EXPECT_EQ(admin_request(f.client, bad, "/api/admin/x", std::nullopt).error(), (ApiError{"bad method", 0}));

    const auto requests = f.peer.requests();
    ASSERT_EQ(requests.size(), 4u) << "nothing is sent for a bad method";
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "DELETE /api/admin/builds/b1");
    EXPECT_EQ(requests[0].body, R"({"why":"old"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].method, "PATCH");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[2].method, "get");
    EXPECT_EQ(requests[3].method, "GET");
    EXPECT_EQ(requests[3].body, "[1]");
}

// A key given twice at the top of an answer, or anywhere in a free value, makes the answer unreadable: a reader
// that took the first and one that took the last would see two different answers.
TEST(Endpoints, AKeyGivenTwiceIsAFaultEverywhere) {
    const std::string other =
        R"({"discordId":"7","name":"Eve","avatar":"a","tester":true,"admin":true,"channels":["live","test"]})";
    {
        // Two profile keys at the top level; the message names the duplicate and its position.
        Fixed f(200, R"({"profile":)" + std::string(kProfile) + R"(,"profile":)" + other + "}");
        const auto me = get_me(f.client);
        ASSERT_FALSE(me);
        EXPECT_TRUE(me.error().message.starts_with(
            not_understood("profile", "duplicate field `profile` in the answer at line 1 column ").substr(0, 110)))
            << me.error().message;
    }
    {
        // The duplicated token comes after the profile, and it is still caught.
        Fixed f(200, R"({"token":"t","profile":)" + std::string(kProfile) + R"(,"token":"u"})");
        const auto exchanged = exchange_grant(f.client, "g", "v", "d");
        ASSERT_FALSE(exchanged);
        EXPECT_NE(exchanged.error().message.find("(token: duplicate field `token` in the answer"), std::string::npos)
            << exchanged.error().message;
    }
    {
        // A duplicate of an unused key also fails the answer.
        Fixed f(200, R"({"news":[],"x":1,"x":2})");
        EXPECT_FALSE(get_news(f.client));
    }
    {
        // With the error key given twice, neither sentence is trusted; the client falls back to
        // the generic status sentence.
        Fixed f(403, R"({"error":"first","error":"second"})");
        EXPECT_EQ(get_me(f.client).error(), (ApiError{"The launcher server answered 403.", 403}));
    }
    {
        Fixed f(200, R"({"a":[{"b":1,"b":2}]})");
        EXPECT_EQ(admin_request(f.client, "GET", "/api/admin/x", std::nullopt), nlohmann::json::object());
    }
}

// Both calls succeed on any 2xx, even with an empty body.
TEST(Endpoints, ReportsAndSignOutTakeAny2xx) {
    {
        Fixed f(200, "");
        EXPECT_TRUE(report_installed(f.client, "live", "b1"));
        EXPECT_TRUE(api_sign_out(f.client));
        const auto requests = f.peer.requests();
        EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /api/me/installed");
        // The installed report carries the channel and build as a JSON body.
        EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"channel", "live"}, {"build", "b1"}}));
        EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /api/auth/signout");
    }
    // A failure status yields the generic sentence together with that status.
    Fixed gone(500, "");
    EXPECT_EQ(report_installed(gone.client, "live", "b1").error(),
              (ApiError{"The launcher server answered 500.", 500}));
}

}  // namespace
}  // namespace hy::client
