// Many clients at once: pieces, profiles and table changes served side by side stay correct, and a grant raced
// by several exchanges is taken exactly once. Also runs in the ThreadSanitizer tree, with the server built
// for it.
#include <atomic>
#include <thread>

#include "fixture.hpp"

namespace hy::devserver::test {
namespace {

using Concurrency = ServerTest;

TEST_F(Concurrency, PiecesProfilesAndChangesSideBySide) {
    std::vector<std::string> pieces;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 8; ++i) {
        const std::string bytes(20000 + i * 1000, static_cast<char>('a' + i));
        files["f" + std::to_string(i)] = bytes;
        pieces.push_back(bytes);
    }
    put_build("b1", files, "live");
    const std::string tess = token("tess");
    const std::string ada = token("ada");
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::string& bytes = pieces[(t + i) % pieces.size()];
                if (http("GET", url("/api/chunks/" + core::sha256_hex(bytes)), "", tess).body != bytes) ++wrong;
                if (http("GET", url("/api/me"), "", tess).status != 200) ++wrong;
                if (t % 4 == 0) {
                    const json body = {{"discordId", std::to_string(100000 + t * 100 + i)}, {"channels", {"live"}}};
                    if (http("POST", url("/api/admin/testers"), body.dump(), ada).status != 200) ++wrong;
                }
            }
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(wrong, 0);
    // Every tester added under the store lock is there: no change was lost to another.
    EXPECT_EQ(body_of(as("ada", "GET", "/api/admin/overview"))["testers"].size(), 1u + 2 * 20);
}

TEST_F(Concurrency, AGrantRacedByManyExchangesIsTakenOnce) {
    const HttpAnswer chosen =
        http("GET", url(std::string("/auth/choose?port=9&state=s&account=tess&challenge=") + kChallenge));
    ASSERT_EQ(chosen.status, 302) << chosen.body;
    const std::string location = chosen.header("location");
    const std::string grant = location.substr(location.find("grant=") + 6);
    std::atomic<int> taken{0}, refused{0};
    std::vector<std::thread> racers;
    for (int t = 0; t < 8; ++t) {
        racers.emplace_back([&] {
            const HttpAnswer answer = http("POST", url("/api/auth/exchange"),
                                           json{{"grant", grant}, {"verifier", kVerifier}, {"device", "d"}}.dump());
            ++(answer.status == 200 ? taken : refused);
        });
    }
    for (auto& r : racers) r.join();
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(refused, 7);
}

}  // namespace
}  // namespace hy::devserver::test
