// How a record reader names the kind of JSON value it found where another was expected.
//
// Threads: pure; any thread.
#pragma once

#include <string_view>

#include "hy/core/json_reader.hpp"

namespace hy::client::detail {

inline std::string_view kind_name(hy::core::JsonReader::Kind kind) {
    using Kind = hy::core::JsonReader::Kind;
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return "boolean";
        case Kind::Number: return "number";
        case Kind::String: return "string";
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

}  // namespace hy::client::detail
