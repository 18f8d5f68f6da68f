// Test helper: runs hy-devserver for a test and talks to it over HTTP.
//
//   auto server = hy::devserver::testing::TestServer::start();      // fresh store in a temp folder, port 0
//   ASSERT_TRUE(server) << server.error();
//   auto token = (*server)->sign_in();                                // the seeded tester ("tess")
//   auto answer = http("GET", (*server)->base_url() + "/api/me", "", *token);
//   (*server)->add_fault({{"path", "/api/chunks/*"}, {"status", 500}, {"count", 2}});
//   publish(...) runs hy-pack into a store.
//
// The server runs with fault injection enabled unless the options say otherwise. The temp store is deleted when the
// server object goes; a store given in the options is kept. Nothing here throws; failures are texts.
//
// The server and hy-pack end with the thread that started them, even when the test crashes.
//
// Threads: a TestServer belongs to the thread that made it; `http` may be called from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <nlohmann/json.hpp>

namespace hy::devserver::testing {

// The seeded accounts, by user name (sign_in and --auto-approve also take the numeric id).
inline constexpr std::string_view kTester = "tess";  // tester on "live" and "test"
inline constexpr std::string_view kPlayer = "nico";  // signed up, not a tester
inline constexpr std::string_view kAdmin = "ada";    // administrator (every channel)

struct HttpAnswer {
    long status = 0;  // 0 when no answer arrived
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string error;                           // libcurl's text when no answer arrived

    // A header's value, or the empty text; `name` in lower case.
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// One request with libcurl: no redirect is followed; a non-empty body goes as application/json; a non-empty
// token as "Authorization: Bearer <token>"; more header lines ("Name: value") as given. `timeout_ms` 0 means
// 30 s. The body is kept as it arrives: nothing is decoded.
HttpAnswer http(const std::string& method, const std::string& url, const std::string& body = "",
                const std::string& token = "", long timeout_ms = 0, const std::vector<std::string>& more = {});

struct ServerOptions {
    std::filesystem::path store;    // empty: a fresh temporary store, deleted at the end
    std::vector<std::string> args;  // more command-line arguments, e.g. {"--auto-approve", "tess"}
    bool faults = true;             // start with --faults (the /_faults control path)
};

class TestServer {
public:
    static std::expected<std::unique_ptr<TestServer>, std::string> start(ServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    const std::string& base_url() const { return base_url_; }  // "http://127.0.0.1:PORT", no trailing slash
    const std::filesystem::path& store() const { return store_; }

    // Signs in as an account the way the browser and the launcher would (sign-in page choice, then the grant
    // exchange with a PKCE verifier) and answers the session token.
    std::expected<std::string, std::string> sign_in(std::string_view account = kTester) const;

    // Adds a fault rule (see tools/devserver/README.md) or removes them all.
    std::expected<void, std::string> add_fault(const nlohmann::json& rule) const;
    std::expected<void, std::string> clear_faults() const;

    // Stops the server and starts it again on the same store (the port may change).
    std::expected<void, std::string> restart();

private:
    TestServer() = default;
    std::expected<void, std::string> launch();
    void stop();

    ServerOptions options_;
    std::filesystem::path store_;
    bool own_store_ = false;
    pid_t pid_ = -1;
    std::string base_url_;
};

struct PublishOptions {
    std::filesystem::path store;
    std::filesystem::path folder;
    std::string id;
    std::string version;
    std::string exe;
    std::string channel;            // empty: not put on a channel
    std::vector<std::string> args;  // more hy-pack arguments, e.g. {"--avg", "65536"}
};

// Runs hy-pack; answers its standard output (the build's summary as JSON) or its error output.
std::expected<std::string, std::string> publish(const PublishOptions& options);

// Paths of the built tools.
std::string devserver_path();
std::string pack_path();

}  // namespace hy::devserver::testing
