// The administrator interface: refused to everyone else, and each change answers what the page reads.
#include <filesystem>

#include "fixture.hpp"
#include "hy/core/posix_file_system.hpp"

namespace hy::devserver::test {
namespace {

using Admin = ServerTest;

// One administrator request; a null body means the request is sent without a body.
struct AdminCall {
    const char* method;
    const char* path;
    json body;
};

// Every administrator path with a body that would be valid, so a refusal can only come from the
// caller not being an administrator.
const AdminCall kAdminCalls[] = {
    {"GET", "/api/admin/overview", nullptr},
    {"POST", "/api/admin/testers", {{"discordId", "123456789"}, {"channels", {"live"}}}},
    {"DELETE", "/api/admin/testers/100000000000000001", nullptr},
    {"POST", "/api/admin/requests/100000000000000002/deny", nullptr},
    {"POST", "/api/admin/channels/live", {{"build", "b1"}}},
    {"POST", "/api/admin/gc", nullptr},
    {"POST", "/api/admin/news", {{"title", "t"}, {"body", "b"}, {"tag", "update"}}},
    {"DELETE", "/api/admin/news/x", nullptr},
};

// Tester and player both get 403 with the same message on each path, and a request without a token
// gets 401.
TEST_F(Admin, EveryAdminPathRefusesOtherPlayersWith403) {
    // b1 exists so that the channel move in the list would succeed if it were allowed.
    put_build("b1", {{"game.exe", "x"}});
    for (const AdminCall& call : kAdminCalls) {
        for (const char* who : {"tess", "nico"}) {
            const HttpAnswer answer = as(who, call.method, call.path, call.body);
            EXPECT_EQ(answer.status, 403) << who << " " << call.method << " " << call.path;
            EXPECT_EQ(body_of(answer)["error"], "Only administrators can do that.");
        }
        EXPECT_EQ(http(call.method, url(call.path), call.body.is_null() ? "" : call.body.dump()).status, 401);
    }
    // Nothing changed.
    const json overview = body_of(as("ada", "GET", "/api/admin/overview"));
    EXPECT_EQ(overview["testers"].size(), 1u);
    EXPECT_EQ(overview["builds"][0]["channels"], json::array());
}

TEST_F(Admin, OverviewListsTestersRequestsBuildsAndAdmins) {
    put_build("b1", {{"game.exe", "abc"}}, "test");
    as("nico", "POST", "/api/access/request", {{"note", "please"}});
    const json o = body_of(as("ada", "GET", "/api/admin/overview"));
    EXPECT_EQ(o["testers"][0]["discordId"], "100000000000000001");
    EXPECT_EQ(o["testers"][0]["channels"], json({"live", "test"}));
    EXPECT_EQ(o["requests"][0]["name"], "Nico Newcomer");
    EXPECT_EQ(o["requests"][0]["note"], "please");
    EXPECT_TRUE(o["requests"][0]["at"].is_string());
    EXPECT_EQ(o["builds"][0]["id"], "b1");
    // Three bytes, the length of "abc".
    EXPECT_EQ(o["builds"][0]["totalSize"], 3);
    EXPECT_EQ(o["builds"][0]["fileCount"], 1);
    EXPECT_EQ(o["builds"][0]["channels"], json({"test"}));
    EXPECT_EQ(o["admins"].size(), 1u);
    EXPECT_EQ(o["admins"][0]["discordId"], "100000000000000003");
}

TEST_F(Admin, ApprovingARequestMakesATesterAndTheyMayInstall) {
    put_build("b1", {{"game.exe", "abc"}}, "live");
    as("nico", "POST", "/api/access/request", {{"note", ""}});
    const HttpAnswer approved =
        as("ada", "POST", "/api/admin/testers", {{"discordId", "100000000000000002"}, {"channels", {"live"}}});
    ASSERT_EQ(approved.status, 200) << approved.body;
    const json o = body_of(approved);
    EXPECT_EQ(o["requests"], json::array());
    ASSERT_EQ(o["testers"].size(), 2u);
    EXPECT_EQ(o["testers"][1]["name"], "Nico Newcomer");
    EXPECT_EQ(o["testers"][1]["channels"], json({"live"}));
    const json profile = body_of(as("nico", "GET", "/api/me"))["profile"];
    EXPECT_EQ(profile["tester"], true);
    EXPECT_EQ(profile["requested"], false);
    EXPECT_EQ(as("nico", "GET", "/api/manifest/live").status, 200);
    // Approval granted "live" only, so "test" stays refused.
    EXPECT_EQ(as("nico", "GET", "/api/manifest/test").status, 403);

    // Channel chips send the whole new list; an empty one keeps the tester without channels.
    EXPECT_EQ(
        as("ada", "POST", "/api/admin/testers", {{"discordId", "100000000000000002"}, {"channels", json::array()}})
            .status,
        200);
    // Still a tester, but with no channel left "live" is refused.
    EXPECT_EQ(as("nico", "GET", "/api/manifest/live").status, 403);
    EXPECT_EQ(as("ada", "DELETE", "/api/admin/testers/100000000000000002").status, 200);
    EXPECT_EQ(body_of(as("nico", "GET", "/api/me"))["profile"]["tester"], false);
    // The second removal finds no tester and answers 404.
    EXPECT_EQ(as("ada", "DELETE", "/api/admin/testers/100000000000000002").status, 404);
}

TEST_F(Admin, TesterChangesAreChecked) {
    // In order: an id that is too short, one that is too long, one with a non-digit, an unknown
    // channel, missing channels, and a name that is not text.
    const json bad[] = {
        {{"discordId", "1234"}, {"channels", {"live"}}},
        {{"discordId", "12345678901234567890123456"}, {"channels", {"live"}}},
        {{"discordId", "12345a"}, {"channels", {"live"}}},
        {{"discordId", "123456"}, {"channels", {"beta"}}},
        {{"discordId", "123456"}},
        {{"discordId", "123456"}, {"channels", {"live"}}, {"name", 3}},
    };
    for (const json& body : bad) {
        const HttpAnswer answer = as("ada", "POST", "/api/admin/testers", body);
        EXPECT_EQ(answer.status, 400) << body.dump();
        EXPECT_TRUE(body_of(answer)["error"].is_string());
    }
    // The repeated "test" is stored once, and a tester added by id gets empty username and avatar
    // and no installs.
    const json added = body_of(as("ada", "POST", "/api/admin/testers",
                                  {{"discordId", "123456"}, {"name", "Sam"}, {"channels", {"test", "test"}}}));
    EXPECT_EQ(added["testers"][1], json::parse(R"({"discordId":"123456","name":"Sam","username":"","avatar":"",
        "installed":{},"channels":["test"]})"));
}

TEST_F(Admin, DenyRemovesTheRequest) {
    as("nico", "POST", "/api/access/request", {{"note", ""}});
    EXPECT_EQ(body_of(as("ada", "POST", "/api/admin/requests/100000000000000002/deny"))["requests"], json::array());
    EXPECT_EQ(as("ada", "POST", "/api/admin/requests/100000000000000002/deny").status, 404);
    EXPECT_EQ(body_of(as("nico", "GET", "/api/me"))["profile"]["requested"], false);
}

TEST_F(Admin, MovingAChannelServesThatBuild) {
    put_build("b1", {{"game.exe", "one"}}, "live");
    const std::string b2 = put_build("b2", {{"game.exe", "two"}});
    const HttpAnswer moved = as("ada", "POST", "/api/admin/channels/live", {{"build", "b2"}});
    ASSERT_EQ(moved.status, 200);
    EXPECT_EQ(as("tess", "GET", "/api/manifest/live").body, b2);
    // An unknown build and an unknown channel answer 404; a build that is not text answers 400.
    EXPECT_EQ(as("ada", "POST", "/api/admin/channels/live", {{"build", "nope"}}).status, 404);
    EXPECT_EQ(as("ada", "POST", "/api/admin/channels/beta", {{"build", "b2"}}).status, 404);
    EXPECT_EQ(as("ada", "POST", "/api/admin/channels/live", {{"build", 2}}).status, 400);
}

TEST_F(Admin, CleanUpKeepsTheNewestEightAndServedBuildsAndTheirPieces) {
    // Ten builds, created in id order; b0 is on live, b1 is the only one with a piece of its own.
    for (int i = 0; i < 10; ++i) {
        const std::string id = "b" + std::to_string(i);
        put_build(id, {{"game.exe", i == 1 ? "only b1" : "shared"}}, i == 0 ? "live" : "");
        auto store = Store::open(server->store(), core::posix_file_system());
        json summary = *read_json_file(store->layout().build_summary(id), core::posix_file_system());
        // createdAt is rewritten so ordering the builds by age matches their ids, with b9 newest.
        summary["createdAt"] = "2026-01-1" + std::to_string(i) + "T00:00:00Z";
        ASSERT_TRUE(write_json_file(store->layout().build_summary(id), summary, core::posix_file_system()));
    }
    const HttpAnswer cleaned = as("ada", "POST", "/api/admin/gc");
    ASSERT_EQ(cleaned.status, 200) << cleaned.body;
    // The newest eight are b2 to b9, and b0 is older but served on live, so b1 is the only build
    // to go.
    EXPECT_EQ(body_of(cleaned)["buildsRemoved"], json({"b1"}));
    // The chunk holding "only b1" is 7 bytes and is deleted, so more than 7 bytes are freed.
    EXPECT_GT(body_of(cleaned)["bytesFreed"].get<std::uint64_t>(), 7u);
    EXPECT_FALSE(std::filesystem::exists(server->store() / "builds/b1"));
    EXPECT_TRUE(std::filesystem::exists(server->store() / "builds/b0"));
    // b1's own piece is gone, while the piece it shared with the kept builds is still served.
    EXPECT_EQ(as("tess", "GET", "/api/chunks/" + core::sha256_hex("only b1")).status, 404);
    EXPECT_EQ(as("tess", "GET", "/api/chunks/" + core::sha256_hex("shared")).status, 200);
    // Ten builds minus b1 leaves nine.
    EXPECT_EQ(body_of(as("ada", "GET", "/api/admin/overview"))["builds"].size(), 9u);
}

TEST_F(Admin, CleanUpChangesNothingWhenAServedManifestCannotBeRead) {
    const std::pair<const char*, const char*> damaged[] = {
        {"the served build's own manifest", "builds/b1/manifest.json"},
        {"the channel's copy", "manifests/live.json"},
    };
    for (const auto& [name, file] : damaged) {
        // Each round starts a fresh server with a new store and drops the previous round's tokens.
        start({});
        tokens.clear();
        put_build("b1", {{"game.exe", "served"}}, "live");
        // b1 plus b2 to b10 makes ten builds, more than the eight kept, so cleanup would have
        // something to remove.
        for (int i = 2; i < 11; ++i) put_build("b" + std::to_string(i), {{"game.exe", "b" + std::to_string(i)}});
        // Truncated JSON makes the served manifest unreadable.
        ASSERT_TRUE(write_file(server->store() / file, "{\"format\":1,", core::posix_file_system()));
        const HttpAnswer refused = as("ada", "POST", "/api/admin/gc");
        EXPECT_EQ(refused.status, 409) << name << ": " << refused.body;
        EXPECT_NE(body_of(refused)["error"].get<std::string>().find("changed nothing"), std::string::npos) << name;
        EXPECT_EQ(as("tess", "GET", "/api/chunks/" + core::sha256_hex("served")).status, 200) << name;
        // All ten builds and the served piece remain: the refusal changed nothing.
        EXPECT_EQ(body_of(as("ada", "GET", "/api/admin/overview"))["builds"].size(), 10u) << name;
    }
}

TEST_F(Admin, CleanUpRemovesExpiredGrantsOnly) {
    const std::string choose = std::string("/auth/choose?port=9&state=s&account=tess&challenge=") + kChallenge;
    ASSERT_EQ(http("GET", url(choose)).status, 302);
    std::vector<std::filesystem::path> grants;
    for (const auto& entry : std::filesystem::directory_iterator(server->store() / "grants"))
        grants.push_back(entry.path());
    ASSERT_EQ(grants.size(), 1u);
    json record = *read_json_file(grants[0], core::posix_file_system());
    record["expiresAt"] = record["expiresAt"].get<std::int64_t>() - 121;  // as if its lifetime had passed
    ASSERT_TRUE(write_json_file(grants[0], record, core::posix_file_system()));
    // A second choice makes a fresh grant that has not expired.
    const HttpAnswer fresh = http("GET", url(choose));
    ASSERT_EQ(fresh.status, 302);

    ASSERT_EQ(as("ada", "POST", "/api/admin/gc").status, 200);
    // The expired grant's file is removed, while the fresh grant can still be exchanged.
    EXPECT_FALSE(std::filesystem::exists(grants[0]));
    const std::string location = fresh.header("location");
    const HttpAnswer exchanged =
        http("POST", url("/api/auth/exchange"),
             json{{"grant", location.substr(location.find("grant=") + 6)}, {"verifier", kVerifier}}.dump());
    EXPECT_EQ(exchanged.status, 200) << exchanged.body;
}

TEST_F(Admin, NewsPostsAndDeletes) {
    const HttpAnswer posted =
        as("ada", "POST", "/api/admin/news", {{"title", " Hi "}, {"body", "text"}, {"tag", "event"}});
    ASSERT_EQ(posted.status, 200);
    const json item = body_of(posted)["news"][0];
    // The title is kept as sent, spaces included, and "by" is the administrator's display name.
    EXPECT_EQ(item["title"], " Hi ");
    EXPECT_EQ(item["tag"], "event");
    EXPECT_EQ(item["by"], "Ada Admin");
    EXPECT_TRUE(item["at"].is_string());
    as("ada", "POST", "/api/admin/news", {{"title", "Second"}, {"body", "b"}, {"tag", "notice"}});
    const json news = body_of(as("tess", "GET", "/api/news"))["news"];
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[0]["title"], "Second");  // newest first

    // A title of only spaces is refused, and so is a post without a body.
    EXPECT_EQ(as("ada", "POST", "/api/admin/news", {{"title", "  "}, {"body", "b"}}).status, 400);
    EXPECT_EQ(as("ada", "POST", "/api/admin/news", {{"title", "t"}}).status, 400);
    const HttpAnswer deleted = as("ada", "DELETE", "/api/admin/news/" + item["id"].get<std::string>());
    ASSERT_EQ(deleted.status, 200);
    EXPECT_EQ(body_of(deleted)["news"].size(), 1u);
    // Deleting the same item again answers 404.
    EXPECT_EQ(as("ada", "DELETE", "/api/admin/news/" + item["id"].get<std::string>()).status, 404);
}

}  // namespace
}  // namespace hy::devserver::test
