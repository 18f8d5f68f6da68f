// boot, refresh_profile, request_access, sign_out, news and admin against hy-devserver: every outcome of restoring
// the stored sign-in, the "auth:" rule, and what is logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "account/account.hpp"
#include "account/session_store.hpp"
#include "harness.hpp"
#include "net.hpp"

namespace hy::app::test {
namespace {

using hy::devserver::testing::kAdmin;
using hy::devserver::testing::kPlayer;
using Json = nlohmann::json;

// The rejection text when no connection is made at all; it is compared both with boot's message
// and with the answers of the account commands.
constexpr std::string_view kUnreachable = "Could not reach the launcher server. Check your connection and try again.";

// EXPECT rather than ASSERT, so a failed boot is recorded and the test goes on to parse what came
// back; a body that is not JSON makes the parse throw.
Json boot(Harness& h) {
    auto answer = h.call("boot");
    EXPECT_TRUE(answer.ok) << answer.body;
    return Json::parse(answer.body);
}

// Looks the sign-in up under its service and account pair, so a deleted entry gives nullopt where
// an empty one would give an empty string.
std::optional<std::string> stored_token(Harness& h) {
    const auto stored = h.shell().stored_credentials();
    const auto found = stored.find({"Halcyra Launcher", "discord-session"});
    if (found == stored.end()) return std::nullopt;
    return found->second;
}

// Only the end of the last line is compared, since each line carries a leading part these tests do
// not pin down; an empty log is false.
bool last_log_line_ends_with(Harness& h, std::string_view end) {
    auto lines = h.state().logger().tail_lines();
    return !lines.empty() && lines.back().ends_with(end);
}

// boot's exact bytes with the default settings, online, no job and no game.
std::string default_snapshot(Harness& h, std::string_view profile, bool signed_in) {
    // Built by concatenation so the whole byte string, key order included, is compared rather than
    // parsed values. The server URL and library path come from the harness because they differ
    // from run to run.
    return R"({"version":"0.1.0","server":")" + h.server().base_url() + R"(","settings":{"library":")" +
           h.library().string() +
           R"(","channel":"live","workers":8,"limitMbps":0,"windowMode":"game","extraArgs":"","afterLaunch":"minimize",)"
           R"("closeToTray":false,"autoUpdate":true},"profile":)" +
           std::string(profile) + R"(,"signedIn":)" + (signed_in ? "true" : "false") +
           R"(,"offline":false,"message":"","job":null,"game":null,"selftest":""})";
}

TEST(BootTest, WithoutATokenNothingIsAskedAndTheSnapshotKeepsItsKeyOrder) {
    Harness h;
    h.start_server();
    // Had boot asked the server, this fault would have made it offline.
    ASSERT_TRUE(h.server().add_fault({{"path", "/api/me"}, {"status", 500}}));
    h.start();
    auto answer = h.call("boot");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.body, default_snapshot(h, "null", false));
    // Exactly one line: the tail is compared with a vector holding only its own first element.
    EXPECT_EQ(h.state().logger().tail_lines(), std::vector<std::string>{h.state().logger().tail_lines().front()});
    EXPECT_TRUE(
        last_log_line_ends_with(h, " Launcher 0.1.0 started, server " + h.server().base_url() + ", signed out"));
    // The file on disk holds the same lines as the in-memory tail.
    EXPECT_EQ(h.log_file_lines(), h.state().logger().tail_lines());
}

TEST(BootTest, AcceptedTokenGivesTheProfileInItsFieldOrder) {
    Harness h;
    h.start_server();
    const auto token = h.store_signed_in_token();
    h.start();
    auto answer = h.call("boot");
    ASSERT_TRUE(answer.ok);
    // A byte search rather than a parsed compare: it fixes that the profile opens with the id and
    // then the name, an order parsing would lose.
    EXPECT_NE(answer.body.find(R"("profile":{"discordId":"100000000000000001","name":"Tess Tester",)"),
              std::string::npos)
        << answer.body;
    auto snapshot = Json::parse(answer.body);
    EXPECT_EQ(snapshot["signedIn"], true);
    EXPECT_EQ(snapshot["offline"], false);
    EXPECT_EQ(snapshot["message"], "");
    EXPECT_TRUE(last_log_line_ends_with(h, ", signed in as Tess Tester"));
    EXPECT_EQ(stored_token(h), token);
}

// The profile reaches the page in the bytes its record writes, text needing escapes included: in boot's snapshot
// and as the whole answer of refresh_profile.
TEST(BootTest, TheProfileKeepsItsExactBytes) {
    Harness h;
    h.start_server();
    // Mixes quotes, a backslash, a slash, control characters below 0x20, 0x7f, a newline and
    // multibyte UTF-8, to test every escaping rule in one name.
    const std::string name = "Tess \"T\" \\ /\x01\x1f\x7f\n\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80";
    const fs::path accounts = h.server().store() / "db" / "accounts.json";
    std::ifstream in(accounts);
    Json table = Json::parse(in);
    in.close();
    for (auto& account : table)
        if (account["username"] == "tess") account["name"] = name;
    // The server reads the table again once it is a new file.
    std::ofstream(accounts.string() + ".new") << table.dump(2);
    // Written to a side file and renamed over the table, so the server meets a complete new file.
    fs::rename(accounts.string() + ".new", accounts);
    h.store_signed_in_token();
    h.start();

    const std::string profile =
        R"({"discordId":"100000000000000001","name":"Tess \"T\" \\ /\u0001\u001f)"
        "\x7f\\n\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\","
        R"("username":"tess","avatar":"","tester":true,"admin":false,"channels":["live","test"],"requested":false})";
    auto answer = h.call("boot");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.body, default_snapshot(h, profile, true));
    // refresh_profile answers the very same profile bytes that boot embeds.
    EXPECT_EQ(h.call("refresh_profile"), (Answer{true, profile}));
}

TEST(BootTest, ExpiredTokenIsDeletedBeforeTheAnswerAndTheNextBootIsSignedOut) {
    Harness h;
    h.start_server();
    // Stores a token the server does not know, so boot's profile request meets an expired session.
    ASSERT_TRUE(h.shell().credential_entry("Halcyra Launcher", "discord-session").value()->set("expired"));
    h.start();
    auto snapshot = boot(h);
    EXPECT_EQ(snapshot["signedIn"], false);
    EXPECT_EQ(snapshot["offline"], false);
    EXPECT_EQ(snapshot["profile"], nullptr);
    EXPECT_EQ(snapshot["message"], kSignInExpiredText);
    EXPECT_TRUE(last_log_line_ends_with(h, ", signed out"));
    // The token is gone from both the credential store and the API client before boot answered, so
    // no later call can send it.
    EXPECT_EQ(stored_token(h), std::nullopt);
    EXPECT_EQ(api_client_snapshot(h.state()).token(), std::nullopt);

    // Had this boot still held a token, the server's fault would have made it offline.
    ASSERT_TRUE(h.server().add_fault({{"path", "/api/me"}, {"status", 500}}));
    snapshot = boot(h);
    // The second boot has no token, so it never asks the server and the injected fault cannot
    // touch it.
    EXPECT_EQ(snapshot["offline"], false);
    EXPECT_EQ(snapshot["message"], "");
}

TEST(BootTest, OtherFailuresAreOfflineAndKeepTheToken) {
    struct Case {
        std::string name;
        // 0 selects the refused-connection case below instead of an injected status.
        int status;  // 0: the server's port refuses connections
        std::string message;
    };
    for (const auto& c : std::vector<Case>{{"403", 403, "Injected fault 403."},
                                           {"500", 500, "Injected fault 500."},
                                           {"refused", 0, std::string(kUnreachable)}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.start_server();
        const auto token = h.store_signed_in_token();
        if (c.status)
            ASSERT_TRUE(h.server().add_fault({{"path", "/api/me"}, {"status", c.status}}));
        else
            set_env("HY_LAUNCHER_SERVER", refused_address());
        h.start();
        auto snapshot = boot(h);
        // Still signed in: a failure that is not an expiry keeps the token, so only the profile is
        // missing and the launcher is offline.
        EXPECT_EQ(snapshot["signedIn"], true);
        EXPECT_EQ(snapshot["offline"], true);
        EXPECT_EQ(snapshot["profile"], nullptr);
        EXPECT_EQ(snapshot["message"], c.message);
        EXPECT_TRUE(last_log_line_ends_with(h, ", server unreachable"));
        EXPECT_EQ(stored_token(h), token);
        EXPECT_EQ(api_client_snapshot(h.state()).token(), token);
    }
}

TEST(BootTest, ReportsTheRunningJobAndGame) {
    Harness h;
    h.start_server();
    h.start();
    // Job and game are set straight into the state, with no download or game process behind them.
    h.state().job.set(Job{"test", "verify", hy::core::make_cancel_flag()});
    h.state().game.set("live");
    auto snapshot = boot(h);
    // The snapshot's job holds only channel then kind; the cancel flag is not written.
    EXPECT_EQ(snapshot["job"].dump(), R"({"channel":"test","kind":"verify"})");
    EXPECT_EQ(snapshot["game"], "live");
}

TEST(BootTest, ForgettingAnExpiredSignInLeavesANewerOneAlone) {
    Harness h;
    h.start();
    // A sign-in finished while the boot that found "old" expired was on its way.
    store_credentials(h.app(), "new");
    // The stored token is "new", not "old", so nothing is forgotten and false comes back; the
    // second call matches and clears both store and client.
    EXPECT_FALSE(forget_credentials_if_current(h.app(), "old"));
    EXPECT_EQ(api_client_snapshot(h.state()).token(), "new");
    EXPECT_EQ(stored_token(h), "new");
    EXPECT_TRUE(forget_credentials_if_current(h.app(), "new"));
    EXPECT_EQ(api_client_snapshot(h.state()).token(), std::nullopt);
    EXPECT_EQ(stored_token(h), std::nullopt);
}

TEST(AccountTest, ServerFailuresRejectWithAuthPrefixOnlyForA401) {
    Harness h;
    h.start_server();
    h.store_signed_in_token(kPlayer);
    h.start();
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"news", "{}"}, {"refresh_profile", "{}"}, {"request_access", R"({"note":""})"}};
    for (const auto& [name, args] : commands) {
        SCOPED_TRACE(name);
        // count 1: the fault hits one request only, so each command meets a fresh fault and the
        // next loop turn adds its own.
        ASSERT_TRUE(h.server().add_fault({{"path", "/api/*"}, {"status", 500}, {"count", 1}}));
        EXPECT_EQ(h.call(name, args), (Answer{false, "Injected fault 500."}));
    }
    // The variable is set after h started, so h keeps its working server while the new harness
    // points at the refused address.
    set_env("HY_LAUNCHER_SERVER", refused_address());
    Harness offline;
    offline.start();
    store_credentials(offline.app(), "any");
    for (const auto& [name, args] : commands)
        EXPECT_EQ(offline.call(name, args), (Answer{false, std::string(kUnreachable)}));
    // The session ends on the server: every command now meets a 401.
    store_credentials(h.app(), "not-a-session");
    for (const auto& [name, args] : commands)
        EXPECT_EQ(h.call(name, args), (Answer{false, "auth:" + std::string(kSignInExpiredText)})) << name;
    // Neither the failures nor the 401s wrote anything to the log.
    EXPECT_EQ(h.state().logger().tail_lines(), std::vector<std::string>{}) << "a failed access request logs nothing";
}

TEST(AccountTest, ProfileNewsAndAccessRequestAnswerTheServersRecords) {
    Harness h;
    h.start_server();
    h.store_signed_in_token(kPlayer);
    h.start();
    auto profile = h.call("refresh_profile");
    ASSERT_TRUE(profile.ok) << profile.body;
    EXPECT_TRUE(profile.body.starts_with(R"({"discordId":"100000000000000002","name":"Nico Newcomer",)"))
        << profile.body;
    EXPECT_EQ(Json::parse(profile.body)["requested"], false);

    // A successful request answers the profile again, now with requested true, and adds one log
    // line.
    auto requested = h.call("request_access", R"({"note":"I play every evening"})");
    ASSERT_TRUE(requested.ok) << requested.body;
    EXPECT_EQ(Json::parse(requested.body)["requested"], true);
    EXPECT_TRUE(last_log_line_ends_with(h, " Asked for tester access"));

    // The player sees an empty list; the news is posted on a second harness with its own server
    // and an admin sign-in.
    EXPECT_EQ(h.call("news"), (Answer{true, "[]"}));
    Harness admin;
    admin.start_server();
    admin.store_signed_in_token(kAdmin);
    admin.start();
    ASSERT_TRUE(admin
                    .call("admin",
                          R"({"method":"POST","path":"/api/admin/news","body":{"title":"T","body":"B","tag":"patch"}})")
                    .ok);
    auto news = admin.call("news");
    ASSERT_TRUE(news.ok);
    auto items = Json::parse(news.body);
    ASSERT_EQ(items.size(), 1u);
    // The item opens with its id, and title, body, tag and the time follow in that order.
    EXPECT_TRUE(news.body.starts_with(R"([{"id":")")) << news.body;
    EXPECT_NE(news.body.find(R"(,"title":"T","body":"B","tag":"patch","at":")"), std::string::npos) << news.body;
}

TEST(SignOutTest, RefusedWhileAJobRunsAndLocalWhenTheServerIsDown) {
    Harness h;
    h.start_server();
    const auto token = h.store_signed_in_token();
    h.start();
    h.state().job.set(Job{"live", "install", hy::core::make_cancel_flag()});
    EXPECT_EQ(h.call("sign_out"), (Answer{false, "Stop the download before signing out."}));
    EXPECT_EQ(stored_token(h), token);
    EXPECT_EQ(api_client_snapshot(h.state()).token(), token);
    EXPECT_TRUE(h.state().logger().tail_lines().empty());
    // The session is still alive on the server: nothing was sent.
    EXPECT_TRUE(h.call("refresh_profile").ok);

    h.state().job.set(std::nullopt);
    EXPECT_EQ(h.call("sign_out"), (Answer{true, "null"}));
    EXPECT_EQ(stored_token(h), std::nullopt);
    EXPECT_EQ(api_client_snapshot(h.state()).token(), std::nullopt);
    EXPECT_TRUE(last_log_line_ends_with(h, " Signed out"));
    // The server ended the session too.
    EXPECT_EQ(hy::devserver::testing::http("GET", h.server().base_url() + "/api/me", "", token).status, 401);

    set_env("HY_LAUNCHER_SERVER", refused_address());
    Harness down;
    ASSERT_TRUE(down.shell().credential_entry("Halcyra Launcher", "discord-session").value()->set("kept"));
    down.start();
    EXPECT_EQ(down.call("sign_out"), (Answer{true, "null"}));
    EXPECT_EQ(stored_token(down), std::nullopt);
    EXPECT_TRUE(last_log_line_ends_with(down, " Signed out"));
}

TEST(AdminTest, PathsThatCouldLeaveTheAdminApiAreRefusedUnsent) {
    // Each path is refused: wrong case, a near prefix, the bare root, dot segments plain or
    // percent-encoded, backslashes, query or fragment tricks, and control characters including
    // U+0085 and tab.
    const std::vector<std::string> refused = {
        "/api/admin",         "/API/ADMIN/overview",  "/api/admins/x",        "/api/admin/../me",
        "/api/admin/x/..",    "/api/admin/x?q=..",    "/api/admin/%2e%2e/me", "/api/admin/%2E%2E/me",
        "/api/admin/.%2e/me", "/api/admin/x\\..\\me", "/api/admin/x#/../me",  "/api/admin/x\n/me",
        "/api/admin/x\x7f",   "/api/admin/\xc2\x85",  "/api/admin/x\t",       "/ap/admin/overview",
    };
    for (const auto& path : refused) EXPECT_FALSE(admin_path_allowed(path)) << path;
    // Allowed paths may end at the slash, carry a query with dots that form no segment, or hold
    // non-ASCII text.
    for (std::string path : {"/api/admin/", "/api/admin/overview", "/api/admin/testers/123?x=1.2", "/api/admin/é"})
        EXPECT_TRUE(admin_path_allowed(path)) << path;

    Harness h;
    h.start_server();
    h.store_signed_in_token(kAdmin);
    h.start();
    for (const auto& path : refused) {
        Json args = {{"method", "POST"}, {"path", path}};
        // replace keeps dump from throwing should a path hold bytes that are not valid UTF-8.
        EXPECT_EQ(h.call("admin", args.dump(-1, ' ', false, Json::error_handler_t::replace)),
                  (Answer{false, "That is not an admin action."}))
            << path;
    }
    // Refused paths are never sent and never logged.
    EXPECT_TRUE(h.state().logger().tail_lines().empty());
}

TEST(AdminTest, PassesThroughAndLogsEverythingButGet) {
    Harness h;
    h.start_server();
    h.store_signed_in_token(kAdmin);
    h.start();
    auto overview = h.call("admin", R"({"method":"GET","path":"/api/admin/overview"})");
    ASSERT_TRUE(overview.ok) << overview.body;
    EXPECT_EQ(overview.body, Json::parse(overview.body).dump()) << "a free JSON value keeps its keys sorted";
    EXPECT_TRUE(Json::parse(overview.body).contains("testers"));
    // count 1: only the next overview request fails; the later calls are untouched.
    ASSERT_TRUE(h.server().add_fault({{"path", "/api/admin/overview"}, {"status", 500}, {"count", 1}}));
    EXPECT_EQ(h.call("admin", R"({"method":"GET","path":"/api/admin/overview"})"),
              (Answer{false, "Injected fault 500."}));
    EXPECT_TRUE(h.state().logger().tail_lines().empty()) << "GET is never logged";

    // An absent body and a null one are the same: no body.
    auto absent = h.call("admin", R"({"method":"POST","path":"/api/admin/gc"})");
    auto null = h.call("admin", R"({"method":"POST","path":"/api/admin/gc","body":null})");
    EXPECT_TRUE(absent.ok) << absent.body;
    // Both answers must match byte for byte.
    EXPECT_EQ(absent, null);

    // Whether a lowercase method is accepted is left open; the log line below follows whichever
    // answer came back.
    auto lower = h.call("admin", R"({"method":"post","path":"/api/admin/gc"})");
    auto bad = h.call("admin", R"({"method":"NO METHOD","path":"/api/admin/gc"})");
    EXPECT_FALSE(bad.ok);
    store_credentials(h.app(), "not-a-session");
    EXPECT_EQ(h.call("admin", R"({"method":"POST","path":"/api/admin/gc"})"),
              (Answer{false, "auth:" + std::string(kSignInExpiredText)}));

    // Five lines, one per non-GET call in order: absent body, null body, lowercase, bad method,
    // expired session; the GETs added none.
    auto lines = h.state().logger().tail_lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[0].ends_with(" Admin POST /api/admin/gc: done"));
    EXPECT_TRUE(lines[1].ends_with(" Admin POST /api/admin/gc: done"));
    EXPECT_TRUE(lines[2].ends_with(std::string(" Admin post /api/admin/gc: ") + (lower.ok ? "done" : "failed")));
    EXPECT_TRUE(lines[3].ends_with(" Admin NO METHOD /api/admin/gc: failed"));
    EXPECT_TRUE(lines[4].ends_with(" Admin POST /api/admin/gc: failed"));
}

}  // namespace
}  // namespace hy::app::test
