// A command's outcome as the page receives it: compact JSON text on success, the plain sentence on failure.
//
// Threads: plain values and pure functions; any thread.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace hy::app {

using Answer = std::expected<std::string, std::string>;

inline Answer null_answer() { return std::string("null"); }
inline Answer reject(std::string text) { return std::unexpected(std::move(text)); }

// A command's answer and what it leaves to do once the answer is on its way to the page: starting a thread whose
// events must reach the page after the answer (the job worker, the game-exit watcher).
struct Outcome {
    // Every plain answer is an outcome with nothing left to do.
    Outcome(Answer given) : answer(std::move(given)) {}
    Outcome(Answer given, std::move_only_function<void()> after) : answer(std::move(given)), then(std::move(after)) {}

    Answer answer;
    std::move_only_function<void()> then;
};

// Compact JSON; text that is not valid UTF-8 (a path's bytes) has each bad byte replaced by U+FFFD.
template <class Json>
std::string compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class Json>
Answer json_answer(const Json& value) {
    return compact_json(value);
}

}  // namespace hy::app
