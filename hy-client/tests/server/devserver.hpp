// Shared pieces of the client's tests against hy-devserver: a running server with a signed-in tester, a
// real HTTP client's GET that does not follow redirects, and the browser's part of a sign-in.
//
// Threads: a fixture belongs to its test's thread; `browser_get` may be called from any thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hy/client/sign_in.hpp"
#include "hy/devserver/testing.hpp"

namespace hy::client::test {

namespace dev = hy::devserver::testing;

// hy-devserver on a fresh store (with more arguments if given).
inline std::unique_ptr<dev::TestServer> start_server(std::vector<std::string> args = {}) {
    auto server = dev::TestServer::start({{}, std::move(args)});
    EXPECT_TRUE(server) << server.error();
    return server ? std::move(*server) : nullptr;
}

// What a browser does with the start address when the server approves at once: follows the server's redirect
// to the loopback callback. Answers the callback's own redirect target.
inline std::string browse_sign_in(const PendingSignIn& pending) {
    const dev::HttpAnswer start = dev::http("GET", pending.url);
    EXPECT_EQ(start.status, 302) << start.body << start.error;
    const auto location = start.headers.find("location");
    if (location == start.headers.end()) return {};
    const dev::HttpAnswer callback = dev::http("GET", location->second);
    EXPECT_EQ(callback.status, 302) << callback.error;
    const auto done = callback.headers.find("location");
    return done == callback.headers.end() ? std::string() : done->second;
}

}  // namespace hy::client::test
