// The argument readers.
#include "args.hpp"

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

// Signed and unsigned integers both show their dumped digits, so -1 gives "integer `-1`"; the
// library's remaining kinds, such as binary and discarded, fall to "value".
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

std::unexpected<std::string> too_many_values(std::size_t count, std::size_t fields, std::string_view name) {
    return std::unexpected("invalid length " + std::to_string(count) + ", expected " + std::string(name) +
                           " with at most " + std::to_string(fields) + " elements");
}

// Only a JSON string is taken and a number is never turned into text, so 5 fails as "invalid type:
// integer `5`, expected a string".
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

// The JSON parser stores a non-negative integer as unsigned and a negative one as signed, and
// is_number_integer holds for both. So 7 is read; 4294967296 and -1 fail the first check and
// become "invalid value"; 1.5 or "7" become "invalid type".
std::expected<void, std::string> read_parsed(const nlohmann::json& value, std::uint32_t& out) {
    // A negative or too large integer is the right kind with a value out of reach; anything else is not a number
    // the field can take at all.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX) {
        out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
        return {};
    }
    if (value.is_number_integer()) return invalid("invalid value", value, "u32");
    return wrong_type(value, "u32");
}

Args::Args(std::string_view command, std::string_view json)
    : command_(command), object_(nlohmann::json::parse(json, nullptr, false)) {
    // Parsing with exceptions off yields a discarded value for broken text. That, or any
    // non-object such as an array, is replaced by an empty object, so every key reads as missing
    // instead of the constructor failing.
    if (!object_.is_object()) object_ = nlohmann::json::object();
}

// The pointer points into object_ and lives only as long as this Args, which is why the readers
// below copy what they return.
const nlohmann::json* Args::find(std::string_view key) const {
    const auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
}

std::unexpected<std::string> Args::error(std::string_view key, std::string_view reason) const {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command_;
    text += "`: ";
    text += reason;
    return std::unexpected(std::move(text));
}

// The reason repeats command and key, so a missing "channel" in "launch" ends with ": command
// launch missing required key channel".
std::unexpected<std::string> Args::missing(std::string_view key) const {
    return error(key, "command " + command_ + " missing required key " + std::string(key));
}

std::expected<std::string, std::string> Args::text(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return missing(key);
    std::string text;
    // The reader's own text becomes the reason, for example "invalid type: null, expected a
    // string" for a null value.
    if (auto read = read_parsed(*value, text); !read) return error(key, read.error());
    return text;
}

std::expected<bool, std::string> Args::flag(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return missing(key);
    bool flag = false;
    if (auto read = read_parsed(*value, flag); !read) return error(key, read.error());
    return flag;
}

std::expected<nlohmann::json, std::string> Args::value(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return missing(key);
    return *value;
}

std::expected<std::optional<nlohmann::json>, std::string> Args::optional_value(std::string_view key) const {
    const auto* value = find(key);
    // Never fails: absence and an explicit null both give an empty optional, and no type check is
    // made here.
    if (!value || value->is_null()) return std::optional<nlohmann::json>{};
    return std::optional<nlohmann::json>{*value};
}

std::expected<Settings, std::string> Args::settings(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return missing(key);
    // The settings reader's text is wrapped with key and command like the other readers' errors;
    // the record is returned as read, with no further checks here.
    auto settings = settings_from_value(*value);
    if (!settings) return error(key, settings.error());
    return *settings;
}

}  // namespace hy::app
