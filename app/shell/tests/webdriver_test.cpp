// The test-build automation hook: WebKit's own WebDriver starts the probe the way it starts a browser
// ("--automation"), finds an element of the page, clicks it and reads the text the click changed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "display_support.hpp"
#include "hy/devserver/testing.hpp"

namespace hy::shell::testing {
namespace {

using json = nlohmann::json;
using hy::devserver::testing::http;

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(WebDriverTest, TheDriverFindsClicksAndReadsThePage) {
    TempFolder folder;
    const std::string base = "http://127.0.0.1:" + std::to_string(free_port());
    Child driver({"/usr/bin/WebKitWebDriver", "--port=" + base.substr(base.rfind(':') + 1)},
                 {{"HY_PROBE_STAY", "1"},
                  {"HY_PROBE_NAME", "test.hy.webdriver." + std::to_string(::getpid())},
                  {"HY_PROBE_LOG", (folder.path() / "probe.log").string()}});
    ASSERT_TRUE(wait_until([&] { return http("GET", base + "/status").status == 200; }))
        << "WebKitWebDriver did not start";

    const json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", HY_PROBE_PATH}, {"args", {"--automation"}}}}}}}}};
    // Each call waits as long as a hang would take: the driver answers once the probe has done what it asks.
    const long limit = kHangLimit.count();
    auto session = http("POST", base + "/session", capabilities.dump(), "", limit);
    ASSERT_EQ(session.status, 200) << session.body;
    const std::string id = json::parse(session.body)["value"]["sessionId"];
    const std::string at = base + "/session/" + id;

    auto element = [&](const std::string& css) {
        auto found = http("POST", at + "/element", json{{"using", "css selector"}, {"value", css}}.dump(), "", limit);
        EXPECT_EQ(found.status, 200) << found.body;
        auto value = json::parse(found.body)["value"];
        return value.begin().value().get<std::string>();
    };
    EXPECT_EQ(json::parse(http("GET", at + "/title", "", "", limit).body)["value"], "Probe");
    const std::string clicked = element("#clicked");
    EXPECT_EQ(json::parse(http("GET", at + "/element/" + clicked + "/text", "", "", limit).body)["value"],
              "not clicked");
    auto click = http("POST", at + "/element/" + element("#clicker") + "/click", "{}", "", limit);
    EXPECT_EQ(click.status, 200) << click.body;
    EXPECT_EQ(json::parse(http("GET", at + "/element/" + clicked + "/text", "", "", limit).body)["value"], "clicked");
    http("DELETE", at, "", "", limit);
}

}  // namespace
}  // namespace hy::shell::testing
