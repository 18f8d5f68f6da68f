// The main road: a folder published with hy-pack, a browser sign-in approved at once by hy-devserver, the
// channel's manifest, and the engine installing through the piece source; the installed files equal the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>

#include "devserver.hpp"
#include "hy/client/chunk_source.hpp"
#include "hy/client/endpoints.hpp"
#include "hy/core/engine.hpp"
#include "hy/core/posix_file_system.hpp"

namespace hy::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A game folder published on "live" and a tester signed in through the browser's road; answers the session.
std::string publish_and_sign_in(const test::dev::TestServer& server, const fs::path& game) {
    std::mt19937_64 random(7);
    std::string noise(3 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    write_file(game / "Game.bin", noise);
    write_file(game / "data" / "text.txt", std::string(200'000, 'a') + "the end\n");
    write_file(game / "data" / "deep" / "small.cfg", "x=1\n");
    write_file(game / "empty.dat", "");
    auto published = test::dev::publish({server.store(), game, "e2e-1", "1.0", "Game.bin", "live", {}});
    EXPECT_TRUE(published) << published.error();

    auto pending = begin_sign_in(server.base_url());
    EXPECT_TRUE(pending);
    if (!pending) return {};
    auto cancel = hy::core::make_cancel_flag();
    auto waited = std::async(std::launch::async, [&] { return wait_for_sign_in_callback(*pending, 60s, cancel); });
    EXPECT_EQ(test::browse_sign_in(*pending), server.base_url() + "/auth/done?result=ok");
    const auto grant = waited.get();
    EXPECT_TRUE(grant) << sign_in_error_message(grant.error());
    if (!grant) return {};
    const auto session =
        exchange_grant(api_client_new(server.base_url(), std::nullopt), *grant, pending->verifier, "Linux launcher");
    EXPECT_TRUE(session) << session.error().message;
    return session ? session->first : std::string();
}

TEST(EndToEnd, AChannelInstallsFromTheServer) {
    const fs::path work = fs::path(::testing::TempDir()) / ("hy-client-e2e-" + std::to_string(getpid()));
    fs::remove_all(work);
    const fs::path game = work / "game";
    auto server = test::start_server({"--auto-approve", std::string(test::dev::kTester)});
    ASSERT_TRUE(server);
    const std::string token = publish_and_sign_in(*server, game);
    ASSERT_FALSE(token.empty());

    const ApiClient api = api_client_new(server->base_url(), token);
    const auto manifest = get_manifest(api, "live");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->id, "e2e-1");

    hy::core::InstallOptions options;
    options.workers = 4;
    auto limiter = std::make_shared<RateLimiter>(0);
    HttpChunkSource source(api.http(), api.baseUrl(), *api.token(), limiter, options.cancel);
    hy::core::JobProgress progress;
    const fs::path target = work / "LIVE";
    const auto report =
        hy::core::run_install(target, *manifest, source, options, progress, hy::core::posix_file_system());
    ASSERT_TRUE(report) << hy::core::install_error_message(report.error());
    EXPECT_GT(report->downloadedChunks, 0u);

    for (const auto& entry : fs::recursive_directory_iterator(game)) {
        if (!entry.is_regular_file()) continue;
        const fs::path installed = target / fs::relative(entry.path(), game);
        EXPECT_EQ(read_file(installed), read_file(entry.path())) << installed;
    }
    fs::remove_all(work);
}

// Pieces that take half a minute and more at the pace the test sets.
constexpr std::uint64_t kSlowPiece = 64 * 1024;

// A piece source that counts the fetches of slow pieces under way.
class Watched : public hy::core::ChunkSource {
public:
    explicit Watched(hy::core::ChunkSource& inner) : inner_(inner) {}
    std::expected<void, hy::core::FetchError> fetch(std::string_view hash, std::uint64_t storedSize,
                                                    std::vector<std::byte>& out) override {
        const bool slow = storedSize >= kSlowPiece;
        if (slow) slowUnderWay_.fetch_add(1);
        auto fetched = inner_.fetch(hash, storedSize, out);
        if (slow) slowUnderWay_.fetch_sub(1);
        return fetched;
    }
    std::size_t slow_under_way() const { return slowUnderWay_.load(); }

private:
    hy::core::ChunkSource& inner_;
    std::atomic<std::size_t> slowUnderWay_{0};
};

// A stop while the workers wait on pieces that trickle in (above the floor, so nothing else ends them; each
// would take minutes) ends the install as stopped, long before the transfers' own two-minute limit could.
TEST(EndToEnd, AStopEndsAnInstallWhosePiecesTrickle) {
    const fs::path work = fs::path(::testing::TempDir()) / ("hy-client-e2e-stop-" + std::to_string(getpid()));
    fs::remove_all(work);
    auto server = test::start_server({"--auto-approve", std::string(test::dev::kTester)});
    ASSERT_TRUE(server);
    const std::string token = publish_and_sign_in(*server, work / "game");
    ASSERT_FALSE(token.empty());
    const ApiClient api = api_client_new(server->base_url(), token);
    const auto manifest = get_manifest(api, "live");
    ASSERT_TRUE(manifest) << manifest.error().message;
    ASSERT_TRUE(server->add_fault({{"path", "/api/chunks/*"}, {"bytesPerSecond", 2000}}));

    hy::core::InstallOptions options;
    options.workers = 4;
    HttpChunkSource http(api.http(), api.baseUrl(), token, std::make_shared<RateLimiter>(0), options.cancel);
    Watched source(http);
    std::set<std::string_view> slowPieces;
    for (const auto& file : manifest->files)
        for (const auto& chunk : file.chunks)
            if (chunk.storedSize >= kSlowPiece) slowPieces.insert(chunk.hash);
    ASSERT_FALSE(slowPieces.empty());
    const std::size_t busy = std::min<std::size_t>(options.workers, slowPieces.size());
    hy::core::JobProgress progress;
    auto installed = std::async(std::launch::async, [&] {
        return hy::core::run_install(work / "LIVE", *manifest, source, options, progress,
                                     hy::core::posix_file_system());
    });
    // As many workers as there are slow pieces wait on one each; they will for minutes.
    while (source.slow_under_way() < busy && installed.wait_for(10ms) != std::future_status::ready) {
    }
    ASSERT_EQ(source.slow_under_way(), busy) << "the install ended before the workers were downloading";
    options.cancel->request_stop();
    ASSERT_EQ(installed.wait_for(60s), std::future_status::ready) << "the stop was not seen while pieces trickled";
    const auto report = installed.get();
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().is<hy::core::InstallError::Stopped>())
        << hy::core::install_error_message(report.error());
    EXPECT_LT(progress.downloaded.load(), progress.downloadTotal.load());
    fs::remove_all(work);
}

}  // namespace
}  // namespace hy::client
