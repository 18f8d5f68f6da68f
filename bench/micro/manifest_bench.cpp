// Reading and writing the manifest of a large build: 200,000 pieces in 20,000 files, made up in memory. The
// figure that matters is bytes of JSON per second (Google Benchmark's bytes_per_second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "hy/core/manifest.hpp"

namespace {

using hy::core::ChunkRef;
using hy::core::FileEntry;
using hy::core::Manifest;

// A 64-digit lower-case hex text that differs for every n, like a real digest.
std::string digest(std::uint64_t n) {
    // Every one of the 64 characters is overwritten below, so the '0' fill only sets the length.
    std::string hex(64, '0');
    // The +1 keeps the seed nonzero for n = 0; a zero x would stay zero through the shift and
    // multiply and give all '0's.
    std::uint64_t x = n * 0x9E3779B97F4A7C15ull + 1;
    for (char& c : hex) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        // x >> 60 keeps the top 4 bits, 0 to 15, which index one hex digit; x is mixed again
        // before each character.
        c = "0123456789abcdef"[x >> 60];
    }
    return hex;
}

// 20,000 files of 10 pieces each make the 200,000 piece entries; the result depends only on these
// constants, so every call gives the same manifest.
Manifest big_manifest() {
    constexpr std::uint64_t kFiles = 20000, kPiecesPerFile = 10;
    Manifest m;
    m.format = 1;
    m.id = "build-2026-12-14-0001";
    m.version = "1.4.2";
    m.createdAt = "2026-12-14T09:00:00Z";
    m.exe = "Halcyra/Binaries/Linux/Halcyra";
    m.notes = "Release notes with a \"quote\" and a line\nbreak.";
    m.chunking = hy::core::Chunking{"fastcdc", 262144, 1048576, 4194304, "sha256"};
    m.files.reserve(kFiles);
    std::uint64_t piece = 0;
    for (std::uint64_t f = 0; f < kFiles; ++f) {
        FileEntry file;
        char path[96];
        // f / 100 puts 100 files in each pakchunk folder; the longest path, for f = 19999, is
        // "…pakchunk199-Linux/data_19999.ucas", well inside the 96-byte buffer.
        std::snprintf(path, sizeof path, "Halcyra/Content/Paks/pakchunk%llu-Linux/data_%llu.ucas",
                      static_cast<unsigned long long>(f / 100), static_cast<unsigned long long>(f));
        file.path = path;
        // The 1,000,000 offset keeps file digests apart from piece digests, whose inputs only
        // reach 199,999.
        file.sha256 = digest(1'000'000 + f);
        for (std::uint64_t p = 0; p < kPiecesPerFile; ++p, ++piece) {
            // Sizes run from 262,144 to 4,194,303; for example piece 1 gets 262,144 + 7,919 =
            // 270,063.
            const std::uint64_t size = 262144 + (piece * 7919) % 3932160;
            // The third field is the size less a third, e.g. 270,063 − 90,021 = 180,042.
            file.chunks.push_back({digest(piece), size, size - size / 3});
            file.size += size;
        }
        m.files.push_back(std::move(file));
    }
    return m;
}

// The function-local static is built once, on first use, and shared by both benchmarks, so
// building 200,000 entries stays outside every timed loop.
const Manifest& manifest() {
    static const Manifest m = big_manifest();
    return m;
}

void BM_ManifestFromJson(benchmark::State& state) {
    // The JSON is written once before the loop, so only parsing is timed.
    const std::string json = hy::core::manifest_to_json(manifest());
    for (auto _ : state) {
        auto m = hy::core::manifest_from_json(json);
        if (!m) state.SkipWithError(m.error().c_str());
        benchmark::DoNotOptimize(m);
    }
    // Iterations times the JSON length gives the bytes_per_second figure.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
    state.counters["json_bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_ManifestFromJson)->Unit(benchmark::kMillisecond);

void BM_ManifestToJson(benchmark::State& state) {
    // Holds the length of the last iteration's JSON, used for the byte count after the loop.
    std::size_t size = 0;
    for (auto _ : state) {
        std::string json = hy::core::manifest_to_json(manifest());
        size = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ManifestToJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
