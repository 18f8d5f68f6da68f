// A server per test with its three seeded accounts signed in on demand, and a way to put a small hand-made
// build straight into the store (one plain piece per file), so these tests need nothing but the server.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "hy/core/posix_file_system.hpp"
#include "hy/core/util/sha256.hpp"
#include "hy/devserver/testing.hpp"
#include "store_names.hpp"

namespace hy::devserver::test {

using nlohmann::json;
using testing::http;
using testing::HttpAnswer;
using testing::TestServer;

// A PKCE verifier and its S256 challenge, worked out independently of the server.
constexpr const char* kVerifier = "launcher-test-verifier-0123456789abcdefghijklmnopqrstuvwxyz";
constexpr const char* kChallenge = "oZYViodXqVaIcTm_ihGknovn5GI8MZD4mBavNLoC0fk";

inline json body_of(const HttpAnswer& answer) { return json::parse(answer.body, nullptr, false); }

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(testing::ServerOptions options) {
        auto started = TestServer::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }

    std::string url(const std::string& path) const { return server->base_url() + path; }

    const std::string& token(std::string_view account) {
        auto& slot = tokens[std::string(account)];
        if (slot.empty()) {
            auto signed_in = server->sign_in(account);
            EXPECT_TRUE(signed_in) << signed_in.error();
            slot = signed_in.value_or("");
        }
        return slot;
    }

    HttpAnswer as(std::string_view account, const std::string& method, const std::string& path,
                  const json& body = nullptr) {
        return http(method, url(path), body.is_null() ? "" : body.dump(), token(account));
    }

    // Publishes a build whose files are one plain piece each and answers its manifest text.
    std::string put_build(const std::string& id, const std::map<std::string, std::string>& files,
                          const std::string& channel = "") {
        auto store = Store::open(server->store(), core::posix_file_system());
        EXPECT_TRUE(store) << store.error();
        json list = json::array();
        std::uint64_t total = 0;
        for (const auto& [path, bytes] : files) {
            const std::string hash = core::sha256_hex(bytes);
            EXPECT_TRUE(write_file(store->layout().chunk(hash), bytes, core::posix_file_system()));
            list.push_back({{"path", path},
                            {"size", bytes.size()},
                            {"sha256", hash},
                            {"chunks", json::array({json::array({hash, bytes.size(), bytes.size()})})}});
            total += bytes.size();
        }
        const json manifest = {{"format", 1},
                               {"id", id},
                               {"version", "1.0." + id},
                               {"createdAt", "2026-01-01T00:00:00Z"},
                               {"exe", files.begin()->first},
                               {"notes", ""},
                               {"files", list}};
        const json summary = {
            {"id", id},           {"version", "1.0." + id},      {"createdAt", "2026-01-01T00:00:00Z"},
            {"notes", ""},        {"exe", files.begin()->first}, {"fileCount", files.size()},
            {"totalSize", total}, {"storedSize", total}};
        EXPECT_TRUE(store->publish_build(id, manifest.dump(), summary));
        if (!channel.empty()) {
            EXPECT_TRUE(store->set_channel_build(channel, id));
        }
        return manifest.dump();
    }

    std::unique_ptr<TestServer> server;
    std::map<std::string, std::string> tokens;
};

}  // namespace hy::devserver::test
