// SHA-256 as the engine computes it for every piece, against OpenSSL's own EVP loop over the same buffer: the
// engine's text digest should cost within 10% of `openssl speed -evp sha256 -bytes 1048576` on one core.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "hy/core/records.hpp"

namespace {

std::vector<std::byte> buffer_of(std::int64_t size) {
    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i * 131 + 7);
    return bytes;
}

void BM_Sha256Hex(benchmark::State& state) {
    const auto bytes = buffer_of(state.range(0));
    for (auto _ : state) {
        std::string hex = hy::core::sha256_hex(std::span<const std::byte>(bytes));
        benchmark::DoNotOptimize(hex);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256Hex)->Arg(16 << 10)->Arg(1 << 20)->Arg(8 << 20);

// The reference: one-shot EVP_Digest, what `openssl speed -evp` measures.
void BM_OpenSslEvpDigest(benchmark::State& state) {
    const auto bytes = buffer_of(state.range(0));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSslEvpDigest)->Arg(16 << 10)->Arg(1 << 20)->Arg(8 << 20);

}  // namespace

BENCHMARK_MAIN();
