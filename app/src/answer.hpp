// A command's outcome as the page receives it: compact JSON text on success, the plain sentence on failure.
//
// Threads: plain values and pure functions; any thread.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace hy::app {

using Answer = std::expected<std::string, std::string>;

inline Answer null_answer() { return std::string("null"); }
inline Answer reject(std::string text) { return std::unexpected(std::move(text)); }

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
