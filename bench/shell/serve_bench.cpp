// The cost of serving each of the launcher's built-in files: the Brotli stream unpacked in 4096-byte steps, the
// content type told and, for HTML, the policy built, as every request of the page does it.
#include <benchmark/benchmark.h>

#include "hy/context/config.hpp"
#include "hy/shell/serving.hpp"

namespace {

void serve_file(benchmark::State& state, std::string_view path) {
    const auto& table = hy::context::builtin_files();
    for (auto _ : state) {
        auto served = hy::shell::serve_builtin(table, path, hy::context::kContentSecurityPolicy);
        benchmark::DoNotOptimize(served.body.data());
    }
    if (const auto* file = table.find(path))
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->plain_size));
}

const bool registered = [] {
    for (const auto& file : hy::context::builtin_files().files)
        benchmark::RegisterBenchmark(std::string(file.path).c_str(), serve_file, file.path)
            ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
