// Reading records that a hostile server fills with keys the record does not know: one news item with 80,000
// unknown keys (about 1 MB). Finding a key given twice among them must cost about as much as reading them, not
// a comparison of every pair.
#include <benchmark/benchmark.h>

#include <string>

#include "hy/client/records.hpp"

namespace {

std::string news_item_with_unknown_keys(int count) {
    std::string json = R"({"id":"n1","title":"T","body":"B","at":"2026")";
    for (int i = 0; i < count; ++i) json += ",\"unknown-key-" + std::to_string(i) + "\":0";
    json += '}';
    return json;
}

void BM_NewsItemWithUnknownKeys(benchmark::State& state) {
    const std::string json = news_item_with_unknown_keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        hy::core::JsonReader reader(json);
        auto item = hy::client::read_news_item(reader);
        if (!item) state.SkipWithError(item.error().c_str());
        benchmark::DoNotOptimize(item);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_NewsItemWithUnknownKeys)->Arg(1000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
