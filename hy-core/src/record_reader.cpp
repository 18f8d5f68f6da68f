/*
 * Builds the error texts of record reading from JSON kind names and field names. Each helper wraps
 * its message with the reader's error, or with key_error for a duplicate field, and returns it as
 * std::unexpected. SeenKeys keeps its keys sorted so that it can report a repeated key.
 */
#include "hy/core/record_reader.hpp"

namespace hy::core {

std::string_view json_kind_name(JsonReader::Kind kind) {
    using Kind = JsonReader::Kind;
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return "boolean";
        case Kind::Number: return "number";
        case Kind::String: return "string";
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    // Reached only for a value outside the listed enumerators.
    return "value";
}

bool SeenKeys::add(std::string_view key) {
    // One lower_bound both finds a repeat and gives the hint for inserting, so a new key costs a
    // single search. A repeat returns false and changes nothing.
    const auto at = keys_.lower_bound(key);
    if (at != keys_.end() && *at == key) return false;
    keys_.emplace_hint(at, key);
    return true;
}

namespace record_detail {

std::unexpected<std::string> wrong_kind(const JsonReader& reader, JsonReader::Kind kind, std::string_view expected) {
    std::string what = "invalid type: ";
    what += json_kind_name(kind);
    what += ", expected ";
    what += expected;
    return std::unexpected(reader.error(what));
}

namespace {

// Example: ("missing field", "size", "struct FileState") gives "missing field `size` in struct
// FileState".
std::string field_fault(std::string_view fault, std::string_view key, std::string_view name) {
    std::string what(fault);
    what += " `";
    what += key;
    what += "` in ";
    what += name;
    return what;
}

}  // namespace

std::unexpected<std::string> duplicate_field(const JsonReader& reader, std::string_view key, std::string_view name) {
    return std::unexpected(reader.key_error(field_fault("duplicate field", key, name)));
}

std::unexpected<std::string> missing_field(const JsonReader& reader, std::string_view key, std::string_view name) {
    return std::unexpected(reader.error(field_fault("missing field", key, name)));
}

std::unexpected<std::string> too_few_values(const JsonReader& reader, std::size_t count, std::size_t fields,
                                            std::string_view name) {
    // Example: count 2, fields 3 and name "struct X" give "invalid length 2, expected struct X
    // with 3 elements"; too_many_values says "at most" instead.
    return std::unexpected(reader.error("invalid length " + std::to_string(count) + ", expected " + std::string(name) +
                                        " with " + std::to_string(fields) + " elements"));
}

std::unexpected<std::string> too_many_values(const JsonReader& reader, std::size_t count, std::size_t fields,
                                             std::string_view name) {
    return std::unexpected(reader.error("invalid length " + std::to_string(count) + ", expected " + std::string(name) +
                                        " with at most " + std::to_string(fields) + " elements"));
}

}  // namespace record_detail
}  // namespace hy::core
