// hy-bench-pieces: how fast the launcher's piece source downloads from a launcher server on loopback, next to
// plain libcurl doing the same work with the same number of kept-alive connections, and how closely the
// bandwidth limiter holds a set rate. It publishes a folder of incompressible files with hy-pack into a fresh
// store, starts hy-devserver on it, signs in, and prints one JSON line per measurement.
//
//   hy-bench-pieces [--mib 512] [--workers 8] [--rounds 3] [--limit-mbps 100] [--seconds 20] [--skip-limit]
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hy/client/api.hpp"
#include "hy/client/chunk_source.hpp"
#include "hy/client/endpoints.hpp"
#include "hy/client/rate_limiter.hpp"
#include "hy/core/system.hpp"
#include "hy/devserver/testing.hpp"

namespace {

namespace fs = std::filesystem;
namespace client = hy::client;
namespace dev = hy::devserver::testing;
using Clock = std::chrono::steady_clock;

// One distinct piece to fetch: its hash keys the request and storedSize is handed to the fetch.
struct Piece {
    std::string hash;
    std::uint64_t storedSize = 0;
};

struct Options {
    std::uint64_t mib = 512;
    unsigned workers = 8;
    int rounds = 3;
    std::uint64_t limitMbps = 100;
    int seconds = 20;
    bool skipLimit = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Reads the following argument as an unsigned decimal and moves i past it; a missing or
        // non-numeric value gives 0.
        auto next = [&]() -> std::uint64_t { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 10) : 0; };
        if (a == "--mib")
            o.mib = next();
        else if (a == "--workers")
            o.workers = static_cast<unsigned>(next());
        else if (a == "--rounds")
            o.rounds = static_cast<int>(next());
        else if (a == "--limit-mbps")
            o.limitMbps = next();
        else if (a == "--seconds")
            o.seconds = static_cast<int>(next());
        else if (a == "--skip-limit")
            o.skipLimit = true;
        else {
            // Any unrecognised argument prints the usage and exits with status 2.
            std::fprintf(stderr,
                         "usage: hy-bench-pieces [--mib N] [--workers N] [--rounds N] [--limit-mbps N] "
                         "[--seconds N] [--skip-limit]\n");
            std::exit(2);
        }
    }
    return o;
}

// Files of random bytes (incompressible, so every piece travels at its full size), 32 MiB each.
void make_folder(const fs::path& folder, std::uint64_t mib) {
    fs::create_directories(folder);
    // The fixed seed makes every run write the same bytes.
    std::mt19937_64 random(42);
    // One MiB as 131,072 64-bit words, refilled before each write.
    std::vector<std::uint64_t> block((1 << 20) / 8);
    // written counts MiB and each file takes at most 32; for example --mib 100 gives data0 to
    // data2 of 32 MiB and data3 of 4 MiB.
    for (std::uint64_t written = 0, file = 0; written < mib; ++file) {
        std::ofstream out(folder / ("data" + std::to_string(file) + ".bin"), std::ios::binary);
        for (int m = 0; m < 32 && written < mib; ++m, ++written) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    // A small extra file, published below as the build's executable.
    std::ofstream(folder / "game.bin") << "game";
}

// Runs `work(worker, piece)` over every piece with `workers` threads; answers the seconds taken.
template <class Work>
double spread(unsigned workers, std::size_t pieces, Work work) {
    // Each fetch_add hands out an index exactly once, so every piece is worked on once in all and
    // faster threads simply take more.
    std::atomic<std::size_t> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            // A thread stops once the index it draws reaches the piece count.
            for (std::size_t i; (i = next.fetch_add(1)) < pieces;) work(w, i);
        });
    for (auto& t : threads) t.join();
    // The time includes starting and joining the threads.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_source(client::HttpChunkSource& source, const std::vector<Piece>& pieces, unsigned workers,
                  std::uint64_t& bytes) {
    // One buffer per worker, reused for each piece that worker fetches, so no two threads write
    // the same buffer.
    std::vector<std::vector<std::byte>> buffers(workers);
    std::atomic<std::uint64_t> total{0};
    std::atomic<int> failures{0};
    const double seconds = spread(workers, pieces.size(), [&](unsigned w, std::size_t i) {
        if (!source.fetch(pieces[i].hash, pieces[i].storedSize, buffers[w])) failures.fetch_add(1);
        total.fetch_add(buffers[w].size());
    });
    if (failures.load() != 0) std::fprintf(stderr, "piece source: %d failures\n", failures.load());
    bytes = total.load();
    return seconds;
}

// libcurl's write callback: appends size × count bytes to the buffer passed as WRITEDATA and
// reports all of them taken.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
    auto* buffer = static_cast<std::vector<std::byte>*>(out);
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    buffer->insert(buffer->end(), bytes, bytes + size * count);
    return size * count;
}

// The peer: one easy handle per thread, so each keeps its connection alive, and the body copied into a buffer
// as the piece source does.
double run_curl(const std::string& base, const std::string& token, const std::vector<Piece>& pieces, unsigned workers,
                std::uint64_t& bytes) {
    std::vector<CURL*> handles(workers);
    std::vector<std::vector<std::byte>> buffers(workers);
    // One header list serves every handle; it is freed only after all handles are cleaned up.
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
    for (unsigned w = 0; w < workers; ++w) {
        handles[w] = curl_easy_init();
        // NOSIGNAL stops libcurl from using signals, which it needs when several threads run
        // transfers.
        curl_easy_setopt(handles[w], CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handles[w], CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handles[w], CURLOPT_WRITEFUNCTION, append_body);
        curl_easy_setopt(handles[w], CURLOPT_WRITEDATA, &buffers[w]);
    }
    std::atomic<std::uint64_t> total{0};
    const double seconds = spread(workers, pieces.size(), [&](unsigned w, std::size_t i) {
        const std::string url = base + "/api/chunks/" + pieces[i].hash;
        // Cleared before each request because append_body only appends.
        buffers[w].clear();
        curl_easy_setopt(handles[w], CURLOPT_URL, url.c_str());
        curl_easy_perform(handles[w]);
        total.fetch_add(buffers[w].size());
    });
    for (CURL* h : handles) curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    bytes = total.load();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // Ignoring broken pipes keeps a closed connection from ending the process.
    hy::core::ignore_broken_pipe();
    const Options options = parse(argc, argv);
    // curl's global setup runs once, before any thread creates a handle.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The process id in the name keeps concurrent runs in separate folders.
    const fs::path work = fs::temp_directory_path() / ("hy-bench-pieces-" + std::to_string(getpid()));
    make_folder(work / "game", options.mib);

    auto server = dev::TestServer::start({work / "store", {}});
    if (!server) {
        std::fprintf(stderr, "hy-bench-pieces: %s\n", server.error().c_str());
        return 1;
    }
    // Publishes the game folder into the server's store on channel "live", the channel whose
    // manifest is read next.
    if (auto published = dev::publish({work / "store", work / "game", "bench-1", "1.0", "game.bin", "live", {}});
        !published) {
        std::fprintf(stderr, "hy-bench-pieces: %s\n", published.error().c_str());
        return 1;
    }
    auto token = (*server)->sign_in();
    if (!token) {
        std::fprintf(stderr, "hy-bench-pieces: %s\n", token.error().c_str());
        return 1;
    }
    const client::ApiClient api = client::api_client_new((*server)->base_url(), *token);
    auto manifest = client::get_manifest(api, "live");
    if (!manifest) {
        std::fprintf(stderr, "hy-bench-pieces: %s\n", manifest.error().message.c_str());
        return 1;
    }
    // Pieces are collected from every file's chunks, then sorted and deduplicated by hash so a
    // piece shared between files is fetched only once per pass.
    std::vector<Piece> pieces;
    for (const auto& file : manifest->files)
        for (const auto& chunk : file.chunks) pieces.push_back({chunk.hash, chunk.storedSize});
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.hash < b.hash; });
    const auto same = [](const Piece& a, const Piece& b) { return a.hash == b.hash; };
    pieces.erase(std::unique(pieces.begin(), pieces.end(), same), pieces.end());

    auto unlimited = std::make_shared<client::RateLimiter>(0);
    auto stop = hy::core::make_cancel_flag();
    client::HttpChunkSource source(api.http(), api.baseUrl(), *token, unlimited, stop);
    std::vector<double> ours, peer;
    std::uint64_t bytes = 0;
    run_source(source, pieces, options.workers, bytes);  // warm-up: the store's files into the page cache
    // Each round runs both, in alternating order, so neither always meets a warmer or busier server.
    for (int round = 0; round < options.rounds; ++round) {
        std::uint64_t b1 = 0, b2 = 0;
        double s1 = 0, s2 = 0;
        // Even rounds run the piece source first, odd rounds curl first.
        if (round % 2 == 0) {
            s1 = run_source(source, pieces, options.workers, b1);
            s2 = run_curl(api.baseUrl(), *token, pieces, options.workers, b2);
        } else {
            s2 = run_curl(api.baseUrl(), *token, pieces, options.workers, b2);
            s1 = run_source(source, pieces, options.workers, b1);
        }
        // Each round's rate is its bytes divided by its seconds.
        ours.push_back(static_cast<double>(b1) / s1);
        peer.push_back(static_cast<double>(b2) / s2);
        std::fprintf(stderr, "round %d: source %.1f MB/s, curl %.1f MB/s\n", round, ours.back() / 1e6,
                     peer.back() / 1e6);
        // The reported byte count is the last round's piece-source total.
        bytes = b1;
    }
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    // For an even count the upper middle is taken; 3 rounds use index 1, 4 rounds index 2.
    const double oursMedian = ours[ours.size() / 2], peerMedian = peer[peer.size() / 2];
    // A ratio above 1 means the piece source beat plain libcurl.
    std::printf(
        "{\"measure\":\"pieces\",\"pieces\":%zu,\"bytes\":%llu,\"workers\":%u,\"rounds\":%d,"
        "\"sourceMBps\":%.1f,\"curlMBps\":%.1f,\"ratio\":%.3f}\n",
        pieces.size(), static_cast<unsigned long long>(bytes), options.workers, options.rounds, oursMedian / 1e6,
        peerMedian / 1e6, oursMedian / peerMedian);

    if (!options.skipLimit) {
        const std::uint64_t rate = client::mbps_to_bytes_per_second(options.limitMbps);
        auto limiter = std::make_shared<client::RateLimiter>(rate);
        client::HttpChunkSource limited(api.http(), api.baseUrl(), *token, limiter, stop);
        std::atomic<std::uint64_t> total{0};
        // Taken modulo the piece count, the index cycles through the pieces again and again, so
        // workers keep fetching for the whole period rather than one pass.
        std::atomic<std::size_t> next{0};
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(options.seconds);
        std::vector<std::thread> threads;
        for (unsigned w = 0; w < options.workers; ++w)
            threads.emplace_back([&] {
                std::vector<std::byte> buffer;
                // A fetch started just before the end may finish after it; the elapsed time is
                // taken after the join, so it covers that fetch too.
                while (Clock::now() < end) {
                    const Piece& p = pieces[next.fetch_add(1) % pieces.size()];
                    if (limited.fetch(p.hash, p.storedSize, buffer)) total.fetch_add(buffer.size());
                }
            });
        for (auto& t : threads) t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Deviation is measured over target minus one; 0.02 means 2% over the set rate, −0.02 2%
        // under.
        const double measured = static_cast<double>(total.load()) / seconds;
        std::printf(
            "{\"measure\":\"limit\",\"limitMbps\":%llu,\"targetMBps\":%.3f,\"seconds\":%.2f,"
            "\"measuredMBps\":%.3f,\"deviation\":%.4f}\n",
            static_cast<unsigned long long>(options.limitMbps), static_cast<double>(rate) / 1e6, seconds,
            measured / 1e6, measured / static_cast<double>(rate) - 1.0);
    }
    // The test server is released before its store, inside the work folder, is removed.
    server->reset();
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
