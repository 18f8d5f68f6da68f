// The browser's side of sign-in, standing in for the outside sign-in service: /auth/start shows the store's
// accounts and a "deny" choice (or approves one account at once with --auto-approve), /auth/choose sends the
// browser back to the launcher's loopback listener with the state and a one-time grant or error=denied, and
// /auth/done is the page the listener redirects to. The redirect always goes to 127.0.0.1 on the given port, so
// a sign-in link can never send a grant anywhere else.
#include <charconv>

#include "hy/core/util/ascii.hpp"
#include "hy/core/util/hex.hpp"
#include "players.hpp"
#include "routes.hpp"
#include "secrets.hpp"

namespace hy::devserver {

namespace {

// Caps the state that is echoed back in page links and in the redirect to the launcher.
constexpr std::size_t kMaxStateLength = 512;

// The three query values every sign-in step carries. start and choose both rebuild it from the
// query, so nothing is kept on the server between the two pages.
struct SignInRequest {
    unsigned port = 0;
    std::string state;
    std::string challenge;
};

ApiResult<SignInRequest> read_sign_in_request(const httplib::Request& req) {
    SignInRequest sign_in;
    const std::string port = req.get_param_value("port");
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), sign_in.port);
    // The port must be plain decimal digits with a value from 1 to 65535. Example: "8080" passes;
    // "", "0", "65536" and "80x" fail.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || sign_in.port == 0 ||
        sign_in.port > 65535 || port.front() == '+' || port.front() == '-') {
        return std::unexpected(bad_request("The sign-in request has no valid port."));
    }
    // Any state that is not empty and is at most 512 bytes is accepted, and it is returned
    // unchanged, URL-encoded, in the redirect.
    sign_in.state = req.get_param_value("state");
    if (sign_in.state.empty() || sign_in.state.size() > kMaxStateLength) {
        return std::unexpected(bad_request("The sign-in request has no valid state."));
    }
    sign_in.challenge = req.get_param_value("challenge");
    // Only the challenge's shape is checked here; the challenge itself goes to issue_grant
    // together with the account.
    if (!is_pkce_challenge(sign_in.challenge)) {
        return std::unexpected(bad_request("The sign-in request has no valid challenge."));
    }
    return sign_in;
}

// Percent-encodes every byte outside the RFC 3986 unreserved set with upper-case hex, byte by
// byte, so UTF-8 text survives. Example: "a b/é" gives "a%20b%2F%C3%A9".
std::string url_encode(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The cast makes bytes above 127 shift as values from 0 to 255 rather than as negative
        // chars.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += core::ascii_upper(core::hex_digit(b >> 4));
            out += core::ascii_upper(core::hex_digit(b));
        }
    }
    return out;
}

// Escapes the five characters that could end an attribute value or start markup, so account names
// and URLs can sit inside href="..." and in element text.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

void redirect_to_launcher(httplib::Response& res, const SignInRequest& sign_in, std::string_view outcome) {
    res.status = 302;
    res.set_header("Location", "http://127.0.0.1:" + std::to_string(sign_in.port) +
                                   "/callback?state=" + url_encode(sign_in.state) + "&" + std::string(outcome));
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
}

// When issuing the grant fails, the error is answered instead of a redirect, so the launcher gets
// no callback.
void approve(const RouteContext& context, const SignInRequest& sign_in, std::string_view account,
             httplib::Response& res) {
    auto grant = context.auth.issue_grant(account, sign_in.challenge);
    if (!grant) return answer_error(res, grant.error());
    redirect_to_launcher(res, sign_in, "grant=" + url_encode(*grant));
}

// The content security policy allows no scripts and no outside loads, only inline style. The title
// is escaped here, so the body must arrive already escaped.
void page(httplib::Response& res, std::string_view title, std::string_view body) {
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                        "</title><style>body{font-family:sans-serif;max-width:32em;margin:4em auto}"
                        "a{display:block;margin:.5em 0}</style></head><body><h1>" +
                        html_escape(title) + "</h1>" + std::string(body) + "</body></html>",
                    "text/html; charset=utf-8");
}

// With auto-approve set, the account is looked up by id or username and approved at once, without
// a page. Otherwise every account becomes a link to /auth/choose that carries the same port, state
// and challenge.
void start(const RouteContext& context, const httplib::Request& req, httplib::Response& res) {
    auto sign_in = read_sign_in_request(req);
    if (!sign_in) return answer_error(res, sign_in.error());
    auto accounts = context.store.table("accounts");
    if (!accounts) return answer_error(res, store_failure(accounts.error()));
    if (context.autoApprove) {
        const json* account = find_account(*accounts, *context.autoApprove);
        if (account == nullptr) return answer_error(res, bad_request("The auto-approved account does not exist."));
        return approve(context, *sign_in, account->value("discordId", ""), res);
    }
    // Values are URL-encoded first, then the whole href is HTML-escaped, because each & has to
    // appear as &amp; inside the attribute.
    const std::string query = "port=" + std::to_string(sign_in->port) + "&state=" + url_encode(sign_in->state) +
                              "&challenge=" + url_encode(sign_in->challenge);
    std::string body = "<p>Choose the account to sign in with.</p>";
    for (const json& account : *accounts) {
        const std::string id = account.value("discordId", "");
        body += "<a href=\"/auth/choose?" + html_escape(query + "&account=" + url_encode(id)) + "\">" +
                html_escape(account.value("name", "") + " (@" + account.value("username", "") + ")") + "</a>";
    }
    // The deny link carries the same query, so choose can still send the denial to the right port
    // and state.
    body += "<a href=\"/auth/choose?" + html_escape(query + "&deny=1") + "\">Deny</a>";
    page(res, "Sign in to Halcyra", body);
}

void choose(const RouteContext& context, const httplib::Request& req, httplib::Response& res) {
    auto sign_in = read_sign_in_request(req);
    if (!sign_in) return answer_error(res, sign_in.error());
    // deny is checked before any account lookup, and its mere presence denies, whatever its value.
    if (req.has_param("deny")) return redirect_to_launcher(res, *sign_in, "error=denied");
    auto accounts = context.store.table("accounts");
    if (!accounts) return answer_error(res, store_failure(accounts.error()));
    // The account parameter may be an id or a username; approve always receives the record's
    // discordId.
    const json* account = find_account(*accounts, req.get_param_value("account"));
    if (account == nullptr) return answer_error(res, bad_request("There is no such account."));
    approve(context, *sign_in, account->value("discordId", ""), res);
}

// Any result other than ok or denied, including no result at all, shows the failure page.
void done(const httplib::Request& req, httplib::Response& res) {
    const std::string result = req.get_param_value("result");
    if (result == "ok") return page(res, "Signed in", "<p>You can close this tab and go back to the launcher.</p>");
    if (result == "denied") return page(res, "Sign-in denied", "<p>The launcher did not get your account.</p>");
    page(res, "Sign-in failed", "<p>Go back to the launcher and try again.</p>");
}

}  // namespace

// The handlers capture the context by reference, so the context must outlive the server.
void add_signin_pages(httplib::Server& server, const RouteContext& context) {
    server.Get("/auth/start",
               [&context](const httplib::Request& req, httplib::Response& res) { start(context, req, res); });
    server.Get("/auth/choose",
               [&context](const httplib::Request& req, httplib::Response& res) { choose(context, req, res); });
    server.Get("/auth/done", [](const httplib::Request& req, httplib::Response& res) { done(req, res); });
}

}  // namespace hy::devserver
