// Signing in through the browser against hy-devserver, the test playing the browser: exactly one "auth" event per
// attempt, the newer attempt wins, cancelling, a refusal at the provider, and a keyring that is not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace hy::app::test {
namespace {

using Json = nlohmann::json;
using hy::devserver::testing::http;

// The browser: the sign-in page's choice of an account (or its "Deny"), then the redirect to the launcher.
void browse(const std::string& startUrl, const std::string& choice) {
    // The start URL is turned into the sign-in page's choice URL by swapping the path segment; 12
    // is the length of "/auth/start?", so the query after it, port included, is kept.
    std::string choose = startUrl;
    choose.replace(choose.find("/auth/start?"), 12, "/auth/choose?");
    auto chosen = http("GET", choose + "&" + choice);
    ASSERT_EQ(chosen.status, 302) << chosen.body;
    // Following the redirect delivers the grant to the waiting attempt's local listener, which
    // answers with a redirect of its own.
    auto callback = http("GET", chosen.header("location"));
    EXPECT_EQ(callback.status, 302) << callback.error;
}

// Answers the start URL, which the command returns as a JSON string.
std::string start_sign_in(Harness& h) {
    auto answer = h.call("sign_in");
    EXPECT_TRUE(answer.ok) << answer.body;
    return Json::parse(answer.body).get<std::string>();
}

// Waits until index + 1 auth events have gone out, then parses the one at index; after a timed-out
// wait it answers null JSON, so the expectations fail instead of the index running past the end.
Json auth_event(Harness& h, std::size_t index) {
    EXPECT_TRUE(h.shell().wait_for_event("auth", index + 1));
    auto events = h.shell().events_named("auth");
    return index < events.size() ? Json::parse(events[index].payload) : Json();
}

// The page is told first, then the window comes forward, over the browser the player was in.
void expect_window_forward_after_auth(Harness& h) {
    ASSERT_TRUE(h.shell().run_until([&] { return h.shell().window().focused; }));
    EXPECT_TRUE(h.shell().window().visible);
    auto seen = h.shell().loop_order();
    // Everything before the auth event is dropped, so only the order from the event on is
    // compared.
    seen.erase(seen.begin(), std::find(seen.begin(), seen.end(), "event auth"));
    EXPECT_EQ(seen, (std::vector<std::string>{"event auth", "show", "unminimize", "focus"}));
}

class SignInTest : public ::testing::Test {
protected:
    // The window is hidden after start so each test can see whether an attempt's outcome brings it
    // forward.
    void SetUp() override {
        h.start_server();
        h.start();
        h.shell().hide_window();
    }
    Harness h;
};

TEST_F(SignInTest, ATesterSignsInAndTheSessionIsKept) {
    const auto url = start_sign_in(h);
    EXPECT_TRUE(url.starts_with(h.server().base_url() + "/auth/start?port=")) << url;
    EXPECT_EQ(h.shell().opened(), std::vector<std::string>{url});
    browse(url, "account=100000000000000001");
    const auto event = auth_event(h, 0);
    EXPECT_EQ(event["ok"], true);
    EXPECT_EQ(event["profile"]["name"], "Tess Tester");
    EXPECT_EQ(event["profile"]["tester"], true);
    const auto payload = h.shell().events_named("auth")[0].payload;
    EXPECT_TRUE(payload.starts_with(R"({"ok":true,"profile":{"admin":false,"avatar":)")) << payload;
    // The exact text pins the key order, which is alphabetical because nlohmann's default object
    // sorts its keys, and the empty avatar.
    EXPECT_EQ(payload, R"({"ok":true,"profile":{"admin":false,"avatar":"","channels":["live","test"],)"
                       R"("discordId":"100000000000000001","name":"Tess Tester","requested":false,"tester":true,)"
                       R"("username":"tess"}})");

    const auto token = api_client_snapshot(h.state()).token();
    ASSERT_TRUE(token);
    // The token kept in memory is the one written to the keyring entry, and the server accepts it.
    EXPECT_EQ(h.shell().stored_credentials().at({"Halcyra Launcher", "discord-session"}), *token);
    EXPECT_EQ(http("GET", h.server().base_url() + "/api/me", "", *token).status, 200);
    const auto lines = h.state().logger().tail_lines();
    // A successful sign-in writes exactly one log line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" Signed in as Tess Tester (tester)"));
    expect_window_forward_after_auth(h);

    // The attempt has ended; cancelling now only takes its leftover flag.
    EXPECT_EQ(h.call("cancel_sign_in"), (Answer{true, "null"}));
    EXPECT_EQ(h.shell().events_named("auth").size(), 1u);
    EXPECT_EQ(api_client_snapshot(h.state()).token(), token);
}

TEST_F(SignInTest, APlayerWhoIsNotATesterIsSaidSo) {
    browse(start_sign_in(h), "account=100000000000000002");
    EXPECT_EQ(auth_event(h, 0)["profile"]["tester"], false);
    EXPECT_TRUE(
        h.state().logger().tail_lines().at(0).ends_with(" Signed in as Nico Newcomer (not on the tester list)"));
}

TEST_F(SignInTest, TheNewerAttemptWins) {
    const auto first = start_sign_in(h);
    // The second start cancels the first at once, so the first attempt's cancelled event arrives
    // before any browsing.
    const auto second = start_sign_in(h);
    EXPECT_NE(first, second) << "each attempt listens on a port of its own";
    EXPECT_EQ(auth_event(h, 0), (Json{{"ok", false}, {"cancelled", true}, {"error", "Sign-in canceled."}}));
    EXPECT_TRUE(h.state().logger().tail_lines().empty()) << "a cancelled attempt is not logged";
    browse(second, "account=100000000000000001");
    EXPECT_EQ(auth_event(h, 1)["ok"], true);
    EXPECT_EQ(h.shell().events_named("auth").size(), 2u);
}

TEST_F(SignInTest, CancelEndsTheWaitingAttemptAndNothingElse) {
    // Cancelling with nothing waiting answers null and sends no event.
    EXPECT_EQ(h.call("cancel_sign_in"), (Answer{true, "null"}));
    EXPECT_TRUE(h.shell().events().empty());
    start_sign_in(h);
    EXPECT_EQ(h.call("cancel_sign_in"), (Answer{true, "null"}));
    EXPECT_EQ(auth_event(h, 0)["cancelled"], true);
    EXPECT_EQ(api_client_snapshot(h.state()).token(), std::nullopt);
    // A cancelled attempt leaves the window hidden, unlike a success or a refusal.
    EXPECT_FALSE(h.shell().window().visible);
}

// The launcher's back end ending cancels the waiting attempt, whose one event has gone out when the end returns.
TEST_F(SignInTest, StoppingTheLauncherCancelsTheWaitingAttempt) {
    start_sign_in(h);
    // While the attempt waits, its one thread is running, and stop_app has to end it.
    EXPECT_EQ(h.app().threads().running(), std::vector<std::string>{"the sign-in waiter"});
    h.stop_app();
    const auto events = h.shell().events_named("auth");
    // Checked right after stop_app with no wait, since the event must be out when stopping
    // returns.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Json::parse(events[0].payload),
              (Json{{"ok", false}, {"cancelled", true}, {"error", "Sign-in canceled."}}));
}

TEST_F(SignInTest, ARefusalAtTheProviderIsReportedAndLogged) {
    browse(start_sign_in(h), "deny=1");
    const std::string denied = "Discord did not share your account. Press Sign in with Discord to try again.";
    // The refusal becomes this message, in both the event and the log, and nothing is stored.
    EXPECT_EQ(auth_event(h, 0), (Json{{"ok", false}, {"cancelled", false}, {"error", denied}}));
    EXPECT_TRUE(h.state().logger().tail_lines().at(0).ends_with(" Sign-in failed: " + denied));
    EXPECT_TRUE(h.shell().stored_credentials().empty());
    expect_window_forward_after_auth(h);
}

TEST_F(SignInTest, WithoutAKeyringTheSignInLastsForThisRun) {
    h.shell().set_credential_store_available(false, "no keyring here");
    browse(start_sign_in(h), "account=100000000000000001");
    EXPECT_EQ(auth_event(h, 0)["ok"], true);
    const auto lines = h.state().logger().tail_lines();
    // The keyring failure is logged ahead of the success line, giving two lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" The system keyring is not available: no keyring here"));
    // This call succeeds only because the token stays in memory for the run.
    EXPECT_TRUE(h.call("refresh_profile").ok) << "later calls carry the token";
}

TEST_F(SignInTest, ABrowserThatCannotOpenRejectsWithoutAnEvent) {
    h.shell().fail_opener("no browser here");
    // The command itself fails, with no auth event; after the opener is restored the next attempt
    // brings exactly one event, so the failed start left none behind.
    EXPECT_EQ(h.call("sign_in"), (Answer{false, "Could not open your browser: no browser here"}));
    h.shell().fail_opener(std::nullopt);
    browse(start_sign_in(h), "account=100000000000000001");
    EXPECT_EQ(auth_event(h, 0)["ok"], true);
    EXPECT_EQ(h.shell().events_named("auth").size(), 1u);
}

// The browser steps are done by hand so the fault can be added between the choice and the
// callback: the grant is already issued, and only the exchange after the callback fails.
TEST(SignInFailureTest, AFailedExchangeIsReportedAndLogged) {
    Harness h;
    h.start_server();
    h.start();
    h.shell().hide_window();
    const auto url = start_sign_in(h);
    std::string choose = url;
    choose.replace(choose.find("/auth/start?"), 12, "/auth/choose?");
    auto chosen = http("GET", choose + "&account=100000000000000001");
    // The grant is good, but the exchange fails on the server.
    ASSERT_TRUE(h.server().add_fault({{"path", "/api/auth/exchange"}, {"status", 500}}));
    http("GET", chosen.header("location"));
    // The server's error text is passed through as the event's error and into the log.
    EXPECT_EQ(auth_event(h, 0), (Json{{"ok", false}, {"cancelled", false}, {"error", "Injected fault 500."}}));
    EXPECT_TRUE(h.state().logger().tail_lines().at(0).ends_with(" Sign-in failed: Injected fault 500."));
    expect_window_forward_after_auth(h);
}

}  // namespace
}  // namespace hy::app::test
