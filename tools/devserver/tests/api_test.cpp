// The launcher's calls from the outside: every /api path checks the bearer token, channels and manifests follow
// the player's channels, pieces are served exactly as stored, and the player's own records change as asked.
#include "fixture.hpp"

namespace hy::devserver::test {
namespace {

using Api = ServerTest;

struct Call {
    const char* method;
    const char* path;
};

// Calls that need a signed-in player, each a method and path pair. The chunk path has the
// 64-character hex form, so only the token can decide its 401.
constexpr Call kSignedInCalls[] = {
    {"GET", "/api/me"},
    {"POST", "/api/access/request"},
    {"POST", "/api/me/installed"},
    {"GET", "/api/news"},
    {"GET", "/api/channels"},
    {"GET", "/api/manifest/live"},
    {"POST", "/api/auth/signout"},
    {"GET", "/api/chunks/0000000000000000000000000000000000000000000000000000000000000000"},
    {"GET", "/api/admin/overview"},
};

// Each listed call is tried with three bad tokens, and each must give 401 with a JSON error text,
// whatever the route would do for a signed-in player.
TEST_F(Api, EveryCallWithoutAValidTokenIs401WithAnErrorText) {
    for (const Call& call : kSignedInCalls) {
        // The bad tokens are an empty one, a made-up one, and tess's real token with one byte
        // appended, so a near match is refused too.
        for (const std::string& bad : {std::string(), std::string("not-a-token"), token("tess") + "x"}) {
            const HttpAnswer answer = http(call.method, url(call.path), "", bad);
            EXPECT_EQ(answer.status, 401) << call.method << " " << call.path << " token '" << bad << "'";
            EXPECT_TRUE(body_of(answer)["error"].is_string()) << call.path;
        }
    }
}

TEST_F(Api, UnknownPathsAnswerAJsonError) {
    // A signed-in request to a path with no route still gets a JSON body, not just a bare 404.
    const HttpAnswer answer = as("tess", "GET", "/api/nothing");
    EXPECT_EQ(answer.status, 404);
    EXPECT_TRUE(body_of(answer)["error"].is_string());
}

TEST_F(Api, ProfilesOfTheThreeAccounts) {
    const json tess = body_of(as("tess", "GET", "/api/me"))["profile"];
    // Tess's whole profile is compared, so an added or renamed field fails this test.
    EXPECT_EQ(tess, json::parse(R"({"discordId":"100000000000000001","name":"Tess Tester","username":"tess",
        "avatar":"","tester":true,"admin":false,"channels":["live","test"],"requested":false})"));
    const json nico = body_of(as("nico", "GET", "/api/me"))["profile"];
    EXPECT_EQ(nico["tester"], false);
    EXPECT_EQ(nico["channels"], json::array());
    const json ada = body_of(as("ada", "GET", "/api/me"))["profile"];
    EXPECT_EQ(ada["admin"], true);
    EXPECT_EQ(ada["tester"], true);
    EXPECT_EQ(ada["channels"], json({"live", "test"}));
}

// The first channel is live and the second is test; only live gets a build here.
TEST_F(Api, ChannelsCarryTheirBuildAndWhetherThePlayerMayUseThem) {
    put_build("b1", {{"game.exe", "exe bytes"}, {"data/a.pak", "pak"}}, "live");
    const json channels = body_of(as("nico", "GET", "/api/channels"))["channels"];
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0]["id"], "live");
    EXPECT_EQ(channels[0]["label"], "Live");
    // Nico has no channels, so he sees live but with allowed set to false.
    EXPECT_EQ(channels[0]["allowed"], false);
    EXPECT_EQ(channels[0]["build"]["id"], "b1");
    EXPECT_EQ(channels[0]["build"]["fileCount"], 2);
    // The total is 9 bytes from "exe bytes" plus 3 from "pak", which gives 12.
    EXPECT_EQ(channels[0]["build"]["totalSize"], 12);
    EXPECT_TRUE(channels[0]["promotedAt"].is_string());
    EXPECT_TRUE(channels[1]["build"].is_null());
    EXPECT_TRUE(channels[1]["promotedAt"].is_null());
    const json tess = body_of(as("tess", "GET", "/api/channels"))["channels"];
    EXPECT_EQ(tess[0]["allowed"], true);
    EXPECT_EQ(tess[1]["allowed"], true);
}

TEST_F(Api, ManifestIsTheChannelsBuildForPlayersOfThatChannel) {
    const std::string manifest = put_build("b1", {{"game.exe", "exe bytes"}}, "live");
    const HttpAnswer live = as("tess", "GET", "/api/manifest/live");
    EXPECT_EQ(live.status, 200);
    // The body must be byte for byte the manifest text that put_build stored, not a re-encoded
    // copy.
    EXPECT_EQ(live.body, manifest);
    EXPECT_EQ(live.header("content-type"), "application/json");

    const HttpAnswer empty = as("tess", "GET", "/api/manifest/test");
    EXPECT_EQ(empty.status, 404);
    EXPECT_TRUE(body_of(empty)["error"].is_string());
    EXPECT_EQ(as("tess", "GET", "/api/manifest/nope").status, 404);
    // A channel name of ".." must not reach another file and answers like an unknown channel.
    EXPECT_EQ(as("tess", "GET", "/api/manifest/..").status, 404);

    // Live holds a build but nico has no access to it, so the answer is 403, not 404.
    const HttpAnswer refused = as("nico", "GET", "/api/manifest/live");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(body_of(refused)["error"], "You do not have access to the Live channel.");
}

TEST_F(Api, PiecesAreServedAsStoredToTestersOnly) {
    const std::string bytes(300000, 'q');
    put_build("b1", {{"game.exe", bytes}}, "live");
    // Each file is stored as one piece, so the piece's hash is the hash of the whole file.
    const std::string path = "/api/chunks/" + core::sha256_hex(bytes);
    const HttpAnswer piece = as("tess", "GET", path);
    EXPECT_EQ(piece.status, 200);
    EXPECT_EQ(piece.body, bytes);
    EXPECT_EQ(as("ada", "GET", path).status, 200);
    EXPECT_EQ(as("nico", "GET", path).status, 403);
    // These cases are a well-formed hash that is not stored, one that is too short, one in
    // uppercase, and an encoded path that tries to climb out. All of them must be 404.
    for (const std::string& missing : {std::string(64, 'a'), std::string("ABC"), std::string(64, 'A'),
                                       std::string("..%2F..%2Fdb%2Faccounts.json")}) {
        EXPECT_EQ(as("tess", "GET", "/api/chunks/" + missing).status, 404) << missing;
    }
}

TEST_F(Api, AccessRequestIsRecordedOnceAndShowsInTheProfile) {
    const HttpAnswer asked = as("nico", "POST", "/api/access/request", {{"note", "let me in"}});
    ASSERT_EQ(asked.status, 200) << asked.body;
    EXPECT_EQ(body_of(asked)["profile"]["requested"], true);
    // Nico asks a second time with an empty note and still gets 200.
    EXPECT_EQ(as("nico", "POST", "/api/access/request", {{"note", ""}}).status, 200);
    const json requests = body_of(as("ada", "GET", "/api/admin/overview"))["requests"];
    // After two requests from nico there is still one record, and its note is the later empty one.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["discordId"], "100000000000000002");
    EXPECT_EQ(requests[0]["note"], "");
    EXPECT_EQ(body_of(as("nico", "GET", "/api/me"))["profile"]["requested"], true);

    // A note that is not a string, or one that is too long, is refused before anything is
    // recorded.
    EXPECT_EQ(as("nico", "POST", "/api/access/request", {{"note", 5}}).status, 400);
    EXPECT_EQ(as("nico", "POST", "/api/access/request", {{"note", std::string(5000, 'x')}}).status, 400);
    // A tester who asks gets the profile and no request.
    EXPECT_EQ(body_of(as("tess", "POST", "/api/access/request", {{"note", "hi"}}))["profile"]["requested"], false);
}

TEST_F(Api, InstallReportLandsInTheTesterList) {
    EXPECT_EQ(as("tess", "POST", "/api/me/installed", {{"channel", "live"}, {"build", "b7"}}).status, 200);
    const json testers = body_of(as("ada", "GET", "/api/admin/overview"))["testers"];
    // Tess is the first tester in the list, and her report is kept under its channel.
    EXPECT_EQ(testers[0]["installed"]["live"]["build"], "b7");
    EXPECT_TRUE(testers[0]["lastSeen"].is_string());
    EXPECT_EQ(testers[0]["username"], "tess");
    // An unknown channel is refused, and so is a report without a build.
    EXPECT_EQ(as("tess", "POST", "/api/me/installed", {{"channel", "nope"}, {"build", "b7"}}).status, 400);
    EXPECT_EQ(as("tess", "POST", "/api/me/installed", {{"channel", "live"}}).status, 400);
}

TEST_F(Api, NewsListStartsEmpty) {
    const HttpAnswer news = as("nico", "GET", "/api/news");
    EXPECT_EQ(news.status, 200);
    // The whole body is compared, so a fresh server must have no news and no other keys.
    EXPECT_EQ(body_of(news), json({{"news", json::array()}}));
}

}  // namespace
}  // namespace hy::devserver::test
