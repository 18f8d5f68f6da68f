/*
 * Exercises the local sign-in flow from the outside. begin_sign_in yields a PendingSignIn holding
 * a loopback listener, a start URL, a state and a PKCE verifier, and wait_for_sign_in_callback
 * serves HTTP on that listener until a matching callback, a cancel or the time limit. Tests reach
 * the listener through libcurl (curl_get), raw sockets (raw_exchange, connect_to) and idle or
 * dribbling peers, then check both the bytes sent back and the value or SignInError the wait
 * returns. Waiting runs the wait on a std::async thread. Injected clocks make time-limit behaviour
 * depend on call order, not on real seconds.
 */
#include "hy/client/sign_in.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "fake_clock.hpp"
#include "hy/client/pkce.hpp"
#include "hy/client/url_form.hpp"

namespace hy::client {
namespace {

using namespace std::chrono_literals;

// The limit of a wait for what must come: only a hang reaches it, also on a machine loaded several times over.
constexpr auto kHangLimit = 120s;

// What curl_get reports: status stays 0 and location stays empty when the transfer itself fails
// (refused or timed out), so a failed transfer is told apart from any HTTP status.
struct Answer {
    long status = 0;
    std::string location;
};

// A real HTTP client's view of the listener's answer.
Answer curl_get(std::uint16_t port, const std::string& target) {
    CURL* h = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // NOSIGNAL keeps libcurl from using signals for its timeout, which matters because these calls
    // run beside the listener's own thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A listener that never answers ends the transfer after kHangLimit and shows up as status 0,
    // instead of hanging the test.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(kHangLimit.count()));
    Answer answer;
    if (curl_easy_perform(h) == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
        char* location = nullptr;
        // REDIRECT_URL is the Location that libcurl would follow. FOLLOWLOCATION is never set, so
        // the test sees the 302 itself, not the page it points to.
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (location) answer.location = location;
    }
    curl_easy_cleanup(h);
    return answer;
}

// Opens a blocking TCP connection to the loopback port and sends nothing; callers use it for idle
// or hand-fed peers and must close the fd. A failed connect is only reported through EXPECT, and
// the fd is still returned.
int connect_to(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Sends raw bytes and reads until the listener closes the connection.
std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
    const int fd = connect_to(port);
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return answer;
}

// A pending sign-in whose wait runs on its own thread, canceled when the test ends.
struct Waiting {
    explicit Waiting(std::string base = "http://server.test//") : pending(*begin_sign_in(base)) {
        result = std::async(std::launch::async, [this] { return wait_for_sign_in_callback(pending, 60s, cancel); });
    }
    // The stop comes first so that a test which failed before its callback does not block here for
    // the 60 s limit. After get(), valid() is false, so a result already taken is not waited on
    // again.
    ~Waiting() {
        cancel->request_stop();
        if (result.valid()) result.wait();
    }
    std::expected<std::string, SignInError> get() { return result.get(); }
    std::string callback(const std::string& query) const { return "/callback?" + query; }

    PendingSignIn pending;
    hy::core::CancelFlag cancel = hy::core::make_cancel_flag();
    std::future<std::expected<std::string, SignInError>> result;
};

// The base64url alphabet. state and verifier must use only these characters so they go into the
// query string unescaped.
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Three trailing slashes are stripped from base. The start URL carries port, state and the S256
// challenge of the verifier, in that order. The 43-character challenge matches 32 digest bytes in
// base64url without padding, and the 32-character state matches random_token(24)'s length.
TEST(SignIn, TheStartAddress) {
    auto pending = begin_sign_in("http://server.test///");
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->base, "http://server.test");
    const std::string prefix = "http://server.test/auth/start?port=" + std::to_string(pending->port) + "&state=";
    ASSERT_TRUE(pending->url.starts_with(prefix)) << pending->url;
    const std::string rest = pending->url.substr(prefix.size());
    EXPECT_EQ(rest, pending->state + "&challenge=" + s256_challenge(pending->verifier));
    EXPECT_EQ(pending->state.size(), 32u);
    EXPECT_EQ(s256_challenge(pending->verifier).size(), 43u);
    EXPECT_EQ(pending->state.find_first_not_of(kUrlSafe), std::string::npos);
    EXPECT_EQ(pending->verifier.find_first_not_of(kUrlSafe), std::string::npos);
    EXPECT_EQ(pending->verifier.size(), 64u);

    const int fd = pending->listener.get();
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);

    // Two calls give different states, so a state is not reused between sign-ins.
    EXPECT_NE(begin_sign_in("http://server.test")->state, pending->state);
}

TEST(SignIn, ChallengeAndEncoding) {
    // RFC 7636, appendix B.
    EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // random_token(n) gives 4 characters per 3 bytes with no padding: 24 bytes give 32, 48 give
    // 64, and 0 gives an empty string.
    EXPECT_EQ(random_token(24)->size(), 32u);
    EXPECT_EQ(random_token(48)->size(), 64u);
    EXPECT_EQ(random_token(0), "");
}

// The cases pin down form decoding. '+' becomes a space while %2B stays a plus, and the first of
// repeated names wins. Empty members are skipped, and a bare name has an empty value. Only the
// first '=' splits, and names are decoded before they are compared. Malformed escapes stay as
// written, and escapes that are not valid UTF-8 come back as replacement bytes, not raw bytes.
TEST(SignIn, QueryMembersAreDecodedTheFormWay) {
    struct Case {
        std::string query, name;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"grant=a%2Bb", "grant", "a+b"},
        {"grant=a+b", "grant", "a b"},
        {"state=wrong&state=right", "state", "wrong"},
        {"&&state=x&", "state", "x"},
        {"grant", "grant", ""},
        {"grant=", "grant", ""},
        {"a=1=2", "a", "1=2"},
        {"st%61te=1", "state", "1"},
        {"v=%zz%4", "v", "%zz%4"},
        {"v=%C3%A9", "v", "\xC3\xA9"},
        {"v=%FF%C3", "v", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"v=%E2%82", "v", "\xEF\xBF\xBD"},
        {"error=denied", "grant", std::nullopt},
        {"", "state", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(query_param(c.query, c.name), c.value) << c.query;
}

// A wrong path gets 404; the path match is case-sensitive. A missing, miscased or repeated state
// gets 400. The repeated case fails because the first state member is the one compared. None of
// these ends the wait: only the last request returns the grant, decoded.
TEST(SignIn, TheCallbackIsCheckedBeforeTheGrantIsTaken) {
    Waiting w;
    const std::string& state = w.pending.state;
    std::string wrongCase = state;
    // This flips the case of the first character. For a digit, '-' or '_' the flip changes
    // nothing, so a different letter is put in its place, and wrongCase always differs from state.
    wrongCase[0] = static_cast<char>(std::isupper(state[0]) ? std::tolower(state[0]) : std::toupper(state[0]));
    if (wrongCase == state) wrongCase[0] = state[0] == 'A' ? 'B' : 'A';

    EXPECT_EQ(curl_get(w.pending.port, "/favicon.ico").status, 404);
    EXPECT_EQ(curl_get(w.pending.port, "/Callback?state=" + state + "&grant=g").status, 404);
    EXPECT_EQ(curl_get(w.pending.port, w.callback("grant=g")).status, 400);
    EXPECT_EQ(curl_get(w.pending.port, w.callback("state=" + wrongCase + "&grant=g")).status, 400);
    EXPECT_EQ(curl_get(w.pending.port, w.callback("state=x&state=" + state + "&grant=g")).status, 400);

    const Answer done = curl_get(w.pending.port, w.callback("state=" + state + "&grant=a%2Bb"));
    EXPECT_EQ(done.status, 302);
    EXPECT_EQ(done.location, "http://server.test/auth/done?result=ok");
    EXPECT_EQ(w.get(), "a+b");
}

// A callback with the right state but no grant ends the wait with an error. error=denied maps to
// Denied and result=denied. Any other error, or none at all, maps to ProviderFailed and
// result=error. Each case needs its own Waiting because one qualifying callback ends a wait.
TEST(SignIn, RefusalsAndProviderErrors) {
    struct Case {
        std::string query;  // after the state
        std::string result;
        SignInError error;
    };
    const std::vector<Case> cases = {
        {"&error=denied", "denied", {SignInError::Denied{}}},
        {"&error=server_error", "error", {SignInError::ProviderFailed{}}},
        {"", "error", {SignInError::ProviderFailed{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Waiting w;
        const Answer answer = curl_get(w.pending.port, w.callback("state=" + w.pending.state + c.query));
        EXPECT_EQ(answer.status, 302);
        EXPECT_EQ(answer.location, "http://server.test/auth/done?result=" + c.result);
        EXPECT_EQ(w.get(), std::unexpected(c.error));
    }
}

// Checks the exact wire format. Every answer has Content-Length 0 and Connection: close, and the
// 302 adds Cache-Control: no-store and Referrer-Policy: no-referrer. Runs of white space split the
// words, and a blank line gets 404.
TEST(SignIn, TheAnswersByteForByte) {
    Waiting w;
    EXPECT_EQ(raw_exchange(w.pending.port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(raw_exchange(w.pending.port, "GET\t\t/callback?state=no  HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(raw_exchange(w.pending.port, "\r\n"),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // No answer: a line that is not UTF-8, and a line that does not end within 8192 bytes.
    EXPECT_EQ(raw_exchange(w.pending.port, "GET /callback\xff HTTP/1.1\r\n\r\n"), "");
    // 9000 bytes with no line end exceed the 8192-byte line limit, so the connection is dropped
    // without an answer and the wait goes on.
    EXPECT_EQ(raw_exchange(w.pending.port, "GET /" + std::string(9000, 'a')), "");
    // Unicode white space (U+3000) separates words too; the method word is not checked.
    EXPECT_EQ(raw_exchange(w.pending.port, "BREW\xE3\x80\x80/callback?state=" + w.pending.state + "&grant=\n"),
              "HTTP/1.1 302 Found\r\nLocation: http://server.test/auth/done?result=ok\r\nCache-Control: no-store\r\n"
              "Referrer-Policy: no-referrer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The request line ended in a bare LF, and its empty grant ('grant=' with nothing after) still
    // counts as a grant. It is returned as an empty string, not as an error.
    EXPECT_EQ(w.get(), "");
}

// A connection that never sends must not hold up the callback arriving on a second connection. It
// is later closed with no bytes written, so recv sees end-of-stream (0), not data.
TEST(SignIn, AQuietConnectionIsDroppedAndTheWaitGoesOn) {
    Waiting w;
    const int quiet = connect_to(w.pending.port);
    const Answer answer = curl_get(w.pending.port, w.callback("state=" + w.pending.state + "&grant=g2"));
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(w.get(), "g2");
    char byte;
    EXPECT_EQ(recv(quiet, &byte, 1, 0), 0) << "closed without an answer";
    close(quiet);
}

// Whether the listener has closed its end of a connection.
bool hung_up(int fd) {
    // POLLRDHUP reports that the listener shut down its write half, and POLLHUP that both are
    // shut. The zero timeout makes this a snapshot, not a wait.
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// A clock on which no time passes: its waits pause for real, as long as they ask, but no limit ever comes, so a
// connection is never out of time. What a listener does on it comes from the order of events alone.
class StillClock final : public hy::core::Clock {
public:
    time_point now() override { return kNow; }
    bool wait_until(time_point deadline, std::stop_token stop) override {
        // The full remaining time goes to the real clock, so a stop still interrupts the pause.
        // now() never moves, so a deadline taken from it is never reached.
        return hy::core::real_clock().wait_for(deadline - kNow, std::move(stop));
    }

private:
    static constexpr time_point kNow = time_point(std::chrono::hours(1000));
};

// Hostile local peers: idle connections and one that sends a byte now and then never hold back the browser's
// callback or a cancel. No peer's five seconds ever run out here, so a listener that waited for one of them before
// the callback would never answer it; nor would a cancel end a wait held up by one.
TEST(SignIn, SlowAndIdlePeersHoldNothingBack) {
    StillClock still;
    auto pending = begin_sign_in("http://server.test");
    auto again = begin_sign_in("http://server.test");
    ASSERT_TRUE(pending && again);
    const auto cancel = hy::core::make_cancel_flag();
    auto result =
        std::async(std::launch::async, [&] { return wait_for_sign_in_callback(*pending, 60s, cancel, still); });
    std::vector<int> idle;
    // Six idle connections and a dribbler that sends one byte every 200 ms are all open before the
    // browser's request arrives.
    for (int i = 0; i < 6; ++i) idle.push_back(connect_to(pending->port));
    const int dribbler = connect_to(pending->port);
    std::atomic<bool> done{false};
    std::thread drip([&] {
        while (!done.load()) {
            (void)send(dribbler, "G", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(200ms);
        }
    });
    const Answer answer = curl_get(pending->port, "/callback?state=" + pending->state + "&grant=g3");
    EXPECT_EQ(answer.status, 302);
    const bool answered = result.wait_for(kHangLimit) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the callback was held back";
    if (answered) {
        EXPECT_EQ(result.get(), "g3");
    }
    cancel->request_stop();

    const auto stop = hy::core::make_cancel_flag();
    // A second sign-in on its own listener checks that a cancel ends a wait whose only connection
    // has sent part of a line and never finishes it.
    auto canceled = std::async(std::launch::async, [&] { return wait_for_sign_in_callback(*again, 60s, stop, still); });
    const int second = connect_to(again->port);
    (void)send(second, "G", 1, MSG_NOSIGNAL);
    stop->request_stop();
    const bool ended = canceled.wait_for(kHangLimit) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the cancel was held back";
    if (ended) {
        EXPECT_EQ(canceled.get(), std::unexpected(SignInError{SignInError::Canceled{}}));
    }

    // The drip thread is stopped and joined before the dribbler's fd is closed, so it never sends
    // on a closed or reused descriptor.
    done.store(true);
    drip.join();
    for (const int fd : idle) close(fd);
    close(dribbler);
    close(second);
}

// One connection has five seconds of the clock in all to send its first line, however often it sends a byte.
TEST(SignIn, OneConnectionHasFiveSecondsInAll) {
    auto pending = begin_sign_in("http://s");
    ASSERT_TRUE(pending);
    const int slow = connect_to(pending->port);
    hy::test::FakeClock clock;
    const auto cancel = hy::core::make_cancel_flag();
    std::optional<bool> openAt4, closedAt6;
    // The hook runs on each clock wait inside wait_for_sign_in_callback. It sends one more byte so
    // the connection is never idle. It records whether the listener has hung up at the first wait
    // at or past 4 s, and again at or past 6 s. At 8 s it cancels, because the 600 s limit would
    // otherwise keep the wait going.
    clock.on_wait([&](hy::core::Clock::time_point) {
        (void)send(slow, "G", 1, MSG_NOSIGNAL);  // never quiet, never a whole line
        const auto elapsed = clock.elapsed();
        if (elapsed >= 4s && !openAt4) openAt4 = !hung_up(slow);
        if (elapsed >= 6s && !closedAt6) closedAt6 = hung_up(slow);
        if (elapsed >= 8s) cancel->request_stop();
    });
    EXPECT_EQ(wait_for_sign_in_callback(*pending, 600s, cancel, clock),
              std::unexpected(SignInError{SignInError::Canceled{}}));
    EXPECT_EQ(openAt4, true);
    EXPECT_EQ(closedAt6, true);
    char byte;
    // EXPECT_LE allows either close form. It may arrive as end-of-stream (0), or, when the
    // listener left sent bytes unread, as a reset (-1).
    EXPECT_LE(recv(slow, &byte, 1, 0), 0) << "closed without an answer";
    close(slow);
}

// A cancel ends the wait with Canceled, whether it is set after the thread starts or before the
// call. With no cancel, a FakeClock wait runs to its 600 s limit and returns TimedOut. The clock
// may end at most 100 ms past the limit, which bounds how far a single clock wait may overshoot.
TEST(SignIn, CancelAndTimeLimit) {
    {
        Waiting w;
        w.cancel->request_stop();
        EXPECT_EQ(w.get(), std::unexpected(SignInError{SignInError::Canceled{}}));
    }
    {
        auto pending = begin_sign_in("http://s");
        auto cancel = hy::core::make_cancel_flag();
        cancel->request_stop();
        EXPECT_EQ(wait_for_sign_in_callback(*pending, 60s, cancel),
                  std::unexpected(SignInError{SignInError::Canceled{}}));
    }
    {
        auto pending = begin_sign_in("http://s");
        hy::test::FakeClock clock;
        EXPECT_EQ(wait_for_sign_in_callback(*pending, 600s, hy::core::make_cancel_flag(), clock),
                  std::unexpected(SignInError{SignInError::TimedOut{}}));
        EXPECT_GE(clock.elapsed(), 600s);
        EXPECT_LE(clock.elapsed(), 600s + 100ms);
    }
}

// One end of the socketpair is closed before the send. send_http_response must then report false
// rather than end the process with SIGPIPE.
TEST(SignIn, WritingToAGoneBrowserFailsQuietly) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    close(fds[1]);
    EXPECT_FALSE(send_http_response(fds[0], "404 Not Found", std::nullopt));
    close(fds[0]);
}

// Each SignInError alternative maps to a fixed user-facing sentence. Failed carries its own text,
// which is returned as it is.
TEST(SignIn, Sentences) {
    EXPECT_EQ(sign_in_error_message({SignInError::Canceled{}}), "Sign-in canceled.");
    EXPECT_EQ(sign_in_error_message({SignInError::TimedOut{}}),
              "Sign-in timed out. Press Sign in with Discord to try again.");
    EXPECT_EQ(sign_in_error_message({SignInError::Denied{}}),
              "Discord did not share your account. Press Sign in with Discord to try again.");
    EXPECT_EQ(sign_in_error_message({SignInError::ProviderFailed{}}),
              "Discord could not confirm your account. Press Sign in with Discord to try again.");
    EXPECT_EQ(sign_in_error_message({SignInError::Failed{"x"}}), "x");
}

}  // namespace
}  // namespace hy::client
