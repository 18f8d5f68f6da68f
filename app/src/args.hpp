// The arguments of one command call and their readers, one per kind. A reader gives the value under its key or
// the bridge's argument error "invalid args `{key}` for command `{command}`: {reason}", whose reason is
// "command {command} missing required key {key}" for an absent key and otherwise the JSON reader's text (for a
// value of the wrong JSON type, "invalid type: {what was sent}, expected {what the kind takes}"). Keys that a
// command does not read are ignored. A record argument (the settings) is read from the parsed value by its own
// table of fields, with the record reader's forms and a reader per kind of value.
//
// Threads: a plain value; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace hy::app {

class Args {
public:
    // `json` is the call's arguments object; anything else reads as an object without keys.
    Args(std::string_view command, std::string_view json);

    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<bool, std::string> flag(std::string_view key) const;
    // Any JSON value, null included.
    std::expected<nlohmann::json, std::string> value(std::string_view key) const;
    // Any JSON value; null counts as absent.
    std::expected<std::optional<nlohmann::json>, std::string> optional_value(std::string_view key) const;
    // A `Settings` record, read by the settings reader (not yet sanitized).
    std::expected<Settings, std::string> settings(std::string_view key) const;

private:
    std::unexpected<std::string> error(std::string_view key, std::string_view reason) const;
    std::unexpected<std::string> missing(std::string_view key) const;
    const nlohmann::json* find(std::string_view key) const;

    std::string command_;
    nlohmann::json object_;
};

// A parsed value read into `out` by the type of `out`: a text, a flag, or an integer from 0 to 2^32 - 1. Any other
// kind of value is "invalid type: {what was sent}, expected a string" ("a boolean", "u32"); an integer outside the
// range is "invalid value: integer `-1`, expected u32".
std::expected<void, std::string> read_parsed(const nlohmann::json& value, std::string& out);
std::expected<void, std::string> read_parsed(const nlohmann::json& value, bool& out);
std::expected<void, std::string> read_parsed(const nlohmann::json& value, std::uint32_t& out);

// The texts of a value that is not of the kind `expected` names ("invalid type: string \"x\", expected struct
// Settings") and of an array with more values than the record has fields ("invalid length 10, expected struct
// Settings with at most 9 elements").
std::unexpected<std::string> wrong_type(const nlohmann::json& sent, std::string_view expected);
std::unexpected<std::string> too_many_values(std::size_t count, std::size_t fields, std::string_view name);

// A record argument, read from the parsed value by the rules of hy-core's record reader: an object by key (unknown
// keys skipped, an absent key keeping what `out` holds) or an array of at most one value per field, in field order.
// Every field of `fields` has its `key` and reads its own value with `read_parsed(value, out)`; of several faulty
// values, the first in field order is reported. (A parsed value can no longer hold a key twice.)
template <class T, class Field, std::size_t N>
std::expected<T, std::string> record_from_value(const nlohmann::json& value, std::string_view name,
                                                const std::array<Field, N>& fields, T out) {
    if (value.is_object()) {
        for (const Field& field : fields)
            if (const auto found = value.find(field.key); found != value.end())
                if (auto read = field.read_parsed(*found, out); !read) return std::unexpected(read.error());
        return out;
    }
    if (value.is_array()) {
        if (value.size() > N) return too_many_values(value.size(), N, name);
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto read = fields[i].read_parsed(value[i], out); !read) return std::unexpected(read.error());
        return out;
    }
    return wrong_type(value, name);
}

// How the JSON reader names a value it did not expect: "null", "boolean `true`", "integer `5`",
// "floating point `8.5`", "string \"abc\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// A string as the reader quotes it (and the log writes the game's arguments): in double quotes, with quotes,
// backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

}  // namespace hy::app
