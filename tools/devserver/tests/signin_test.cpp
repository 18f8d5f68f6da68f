// Sign-in from the outside: the account page, the redirect to the launcher's loopback listener, the grant
// exchange with its PKCE check and single use, sessions that survive a restart, and sign-out.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "hy/core/posix_file_system.hpp"

namespace hy::devserver::test {
namespace {

// Returns the value of the first `name=` piece after the '?', still percent-encoded. The prefix
// test `rfind(name + "=", 0) == 0` matches only whole names, so "grant" never matches a piece
// "xgrant=…". Example: "…/callback?state=a%2Bb&grant=g1" with "grant" gives "g1". With no '?' or
// no such piece it answers "", the same as a piece "grant=" with nothing after it.
std::string query_value(const std::string& location, const std::string& name) {
    const auto q = location.find('?');
    std::stringstream parts(q == std::string::npos ? "" : location.substr(q + 1));
    for (std::string piece; std::getline(parts, piece, '&');) {
        if (piece.rfind(name + "=", 0) == 0) return piece.substr(name.size() + 1);
    }
    return "";
}

// The helpers follow the order of the sign-in flow: choose makes a grant through the redirect,
// grant_for takes it from the Location header, and exchange trades it for a session.
class SignIn : public ServerTest {
protected:
    // The fixed loopback port 51234 lets tests check the callback address. The default challenge
    // kChallenge pairs with exchange's default kVerifier, so a grant made with the defaults can be
    // exchanged.
    HttpAnswer choose(const std::string& account, const std::string& state = "st8",
                      const std::string& challenge = kChallenge) {
        return http("GET",
                    url("/auth/choose?port=51234&state=" + state + "&challenge=" + challenge + "&account=" + account));
    }
    std::string grant_for(const std::string& account) {
        // A failed redirect is only recorded, not fatal; the grant is then "", and the later
        // exchange in the test fails as well.
        const HttpAnswer answer = choose(account);
        EXPECT_EQ(answer.status, 302) << answer.body;
        return query_value(answer.header("location"), "grant");
    }
    HttpAnswer exchange(const std::string& grant, const std::string& verifier = kVerifier) {
        return http("POST", url("/api/auth/exchange"),
                    json{{"grant", grant}, {"verifier", verifier}, {"device", "Linux launcher"}}.dump());
    }
};

TEST_F(SignIn, PageListsEveryAccountAndDenyWithEscapedLinks) {
    // The state is sent percent-encoded as "%3Cb%3E".
    const HttpAnswer page = http("GET", url("/auth/start?port=51234&state=%3Cb%3E&challenge=") + kChallenge);
    ASSERT_EQ(page.status, 200);
    for (const char* text :
         {"Tess Tester", "Nico Newcomer", "Ada Admin", "Deny", "account=100000000000000003", "state=%3Cb%3E"}) {
        EXPECT_NE(page.body.find(text), std::string::npos) << text;
    }
    // The decoded "<b>" must never appear, so the state may only be echoed in its encoded form in
    // the links, never as markup.
    EXPECT_EQ(page.body.find("<b>"), std::string::npos);
}

TEST_F(SignIn, ChoiceRedirectsToTheLoopbackCallbackAndTheGrantBuysOneSession) {
    const HttpAnswer chosen = choose("tess", "a%2Bb%2Fc");
    ASSERT_EQ(chosen.status, 302);
    const std::string location = chosen.header("location");
    // The state comes back exactly as it was sent, still encoded, and the grant follows it.
    EXPECT_EQ(location.rfind("http://127.0.0.1:51234/callback?state=a%2Bb%2Fc&grant=", 0), 0u) << location;

    const HttpAnswer first = exchange(query_value(location, "grant"));
    ASSERT_EQ(first.status, 200) << first.body;
    const json answer = body_of(first);
    ASSERT_TRUE(answer["token"].is_string());
    EXPECT_GE(answer["token"].get<std::string>().size(), 43u);
    EXPECT_EQ(answer["profile"]["discordId"], "100000000000000001");
    EXPECT_EQ(answer["profile"]["channels"], json({"live", "test"}));

    // Trading the same grant a second time is refused, because a grant buys only one session.
    const HttpAnswer again = exchange(query_value(location, "grant"));
    EXPECT_EQ(again.status, 400);
    EXPECT_TRUE(body_of(again)["error"].is_string());
}

TEST_F(SignIn, WrongVerifierFailsAndUsesUpTheGrant) {
    const std::string grant = grant_for("tess");
    const HttpAnswer wrong = exchange(grant, std::string(kVerifier).replace(0, 1, "e"));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_TRUE(body_of(wrong)["error"].is_string());
    // The failed attempt has used up the grant, so even the right verifier now gets 400.
    EXPECT_EQ(exchange(grant).status, 400);
}

TEST_F(SignIn, AGrantPastItsLifetimeIsRefused) {
    const std::string grant = grant_for("tess");
    std::vector<std::filesystem::path> grants;
    // The assert below needs exactly one grant record, which grant_for has just made; the test
    // then edits that record on disk so the server sees the changed expiry.
    for (const auto& entry : std::filesystem::directory_iterator(server->store() / "grants"))
        grants.push_back(entry.path());
    ASSERT_EQ(grants.size(), 1u);
    json record = *read_json_file(grants[0], core::posix_file_system());
    record["expiresAt"] = record["expiresAt"].get<std::int64_t>() - 121;  // as if the lifetime had passed
    ASSERT_TRUE(write_json_file(grants[0], record, core::posix_file_system()));
    const HttpAnswer late = exchange(grant);
    EXPECT_EQ(late.status, 400);
    EXPECT_EQ(body_of(late)["error"], "The sign-in took too long. Press Sign in with Discord to try again.");
}

TEST_F(SignIn, ExchangeRefusals) {
    const std::string grant = grant_for("tess");
    // Each body breaks one rule: an unknown grant, a missing grant, a verifier that is not text,
    // JSON that is not an object, and a body that is not JSON. The real grant in "verifier not
    // text" makes sure that refusal comes from the verifier's type and not from the grant.
    const std::pair<const char*, std::string> cases[] = {
        {"unknown grant", json{{"grant", "nope"}, {"verifier", kVerifier}}.dump()},
        {"no grant", json{{"verifier", kVerifier}}.dump()},
        {"verifier not text", json{{"grant", grant}, {"verifier", 5}}.dump()},
        {"not an object", "[1]"},
        {"not JSON", "grant=x"},
    };
    for (const auto& [name, body] : cases) {
        const HttpAnswer answer = http("POST", url("/api/auth/exchange"), body);
        EXPECT_EQ(answer.status, 400) << name;
        EXPECT_TRUE(body_of(answer)["error"].is_string()) << name;
    }
}

TEST_F(SignIn, BadStartRequestsAreRefused) {
    const std::string challenge = std::string("&challenge=") + kChallenge;
    // Each query breaks one rule: a port that is not a number, 0, above 65535, with trailing junk,
    // negative or missing; an empty state; a challenge that is too short or missing.
    for (const std::string& query : std::vector<std::string>{
             "port=abc&state=s" + challenge, "port=0&state=s" + challenge, "port=65536&state=s" + challenge,
             "port=80x&state=s" + challenge, "port=-1&state=s" + challenge, "state=s" + challenge,
             "port=80&state=" + challenge, "port=80&state=s&challenge=short", "port=80&state=s"}) {
        // The same bad query is refused both by the start page and by the choice, which adds a
        // valid account.
        for (const char* path : {"/auth/start?", "/auth/choose?account=tess&"}) {
            const HttpAnswer answer = http("GET", url(path + query));
            EXPECT_EQ(answer.status, 400) << path << query;
            EXPECT_TRUE(body_of(answer)["error"].is_string()) << path << query;
        }
    }
    // An account the server does not know is refused even when every other parameter is valid.
    EXPECT_EQ(choose("nobody").status, 400);
}

TEST_F(SignIn, DenyRedirectsWithErrorDenied) {
    // With deny=1 the redirect carries error=denied in place of a grant, and no account is given.
    const HttpAnswer denied = http("GET", url("/auth/choose?port=4000&state=xyz&deny=1&challenge=") + kChallenge);
    ASSERT_EQ(denied.status, 302);
    EXPECT_EQ(denied.header("location"), "http://127.0.0.1:4000/callback?state=xyz&error=denied");
}

TEST_F(SignIn, DonePageAnswersEveryResult) {
    for (const char* result : {"ok", "denied", "error", ""}) {
        EXPECT_EQ(http("GET", url(std::string("/auth/done?result=") + result)).status, 200) << result;
    }
}

TEST_F(SignIn, AutoApproveSkipsThePage) {
    // The server is restarted with --auto-approve nico, so the start page redirects with a grant
    // for nico instead of showing the accounts.
    start({.store = {}, .args = {"--auto-approve", "nico"}});
    const HttpAnswer start_page = http("GET", url("/auth/start?port=777&state=s1&challenge=") + kChallenge);
    ASSERT_EQ(start_page.status, 302);
    const std::string location = start_page.header("location");
    EXPECT_EQ(location.rfind("http://127.0.0.1:777/callback?state=s1&grant=", 0), 0u) << location;
    const HttpAnswer exchanged = exchange(query_value(location, "grant"));
    ASSERT_EQ(exchanged.status, 200);
    EXPECT_EQ(body_of(exchanged)["profile"]["username"], "nico");
    EXPECT_EQ(body_of(exchanged)["profile"]["tester"], false);
}

TEST_F(SignIn, SessionsSurviveARestartAndSignOutRevokes) {
    const std::string tess = token("tess");
    const std::string ada = token("ada");
    EXPECT_NE(tess, ada);
    // Sessions made before the restart must still be accepted after it.
    ASSERT_TRUE(server->restart());
    EXPECT_EQ(as("tess", "GET", "/api/me").status, 200);

    EXPECT_EQ(as("tess", "POST", "/api/auth/signout").status, 200);
    // Signing out revokes only tess's token: tess's second sign-out gets 401, while ada's session
    // stays valid.
    EXPECT_EQ(as("tess", "GET", "/api/me").status, 401);
    EXPECT_EQ(as("tess", "POST", "/api/auth/signout").status, 401);
    EXPECT_EQ(as("ada", "GET", "/api/me").status, 200);
}

TEST_F(SignIn, NoStoreFileHoldsATokenInTheClear) {
    const std::string secret = token("tess");
    // Reads every regular file under the store, at any depth, and requires that none of them
    // contains the token's text.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server->store())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace hy::devserver::test
