// What every hy-bench command prints: one JSON object on one line, built key by key in the order added, and the
// process's own CPU time and peak memory.
//
// Threads: `JsonLine` is a plain value for one thread; `process_usage` may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace hybench {

class JsonLine {
public:
    JsonLine& add(std::string_view key, double value);
    JsonLine& add(std::string_view key, std::uint64_t value);
    JsonLine& add(std::string_view key, bool value);
    JsonLine& add(std::string_view key, std::string_view text);
    // A value that is already JSON (an object written by someone else).
    JsonLine& add_raw(std::string_view key, std::string_view json);
    std::string str() const { return body_ + "}"; }

private:
    void key(std::string_view k);
    std::string body_ = "{";
};

struct Usage {
    double cpuSeconds = 0;  // user + system, this process
    std::uint64_t peakRssKiB = 0;
};
Usage process_usage();

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace hybench
