// The parsed-value readers and the reader's names for values.
#include "base/parsed_values.hpp"

#include <cstdio>

#include "hy/core/util/controls.hpp"

namespace hy::app {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (hy::core::is_ascii_control(byte)) {
                    char escape[12];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", byte);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// The result is what follows "invalid type: " or "invalid value: " in the readers' texts; strings
// go through debug_quoted, so a newline inside a sent string shows as \n.
std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

namespace {

std::unexpected<std::string> invalid(std::string_view fault, const nlohmann::json& sent, std::string_view expected) {
    return std::unexpected(std::string(fault) + ": " + describe_json_value(sent) + ", expected " +
                           std::string(expected));
}

}  // namespace

std::unexpected<std::string> wrong_type(const nlohmann::json& sent, std::string_view expected) {
    return invalid("invalid type", sent, expected);
}

// For example, count 12, fields 9 and name "struct Settings" give "invalid length 12, expected
// struct Settings with at most 9 elements".
std::unexpected<std::string> too_many_values(std::size_t count, std::size_t fields, std::string_view name) {
    return std::unexpected("invalid length " + std::to_string(count) + ", expected " + std::string(name) +
                           " with at most " + std::to_string(fields) + " elements");
}

// out is written only on success, so a failed read leaves it as it was.
std::expected<void, std::string> read_parsed(const nlohmann::json& value, std::string& out) {
    if (!value.is_string()) return wrong_type(value, "a string");
    out = value.get<std::string>();
    return {};
}

std::expected<void, std::string> read_parsed(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) return wrong_type(value, "a boolean");
    out = value.get<bool>();
    return {};
}

// There are three outcomes. An unsigned value up to 4294967295 is stored. Any other integer,
// negative or unsigned above the bound, is the right kind but out of range. Floats, strings and
// the rest are the wrong kind.
std::expected<void, std::string> read_parsed(const nlohmann::json& value, std::uint32_t& out) {
    // A negative or too large integer is the right kind with a value out of reach; anything else is not a number
    // the field can take at all.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX) {
        out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
        return {};
    }
    // For example, 4294967296 gives "invalid value: integer `4294967296`, expected u32".
    if (value.is_number_integer()) return invalid("invalid value", value, "u32");
    return wrong_type(value, "u32");
}

}  // namespace hy::app
