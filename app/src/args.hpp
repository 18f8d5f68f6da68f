// The arguments of one command call and their readers, one per kind. A reader gives the value under its key or
// the bridge's argument error "invalid args `{key}` for command `{command}`: {reason}", whose reason is
// "command {command} missing required key {key}" for an absent key and otherwise the JSON reader's text (for a
// value of the wrong JSON type, "invalid type: {what was sent}, expected {what the kind takes}"; see
// base/parsed_values.hpp). Keys that a command does not read are ignored. A record argument (the settings) is read
// from the parsed value by its own table of fields, with the record reader's forms and a reader per kind of value.
//
// Threads: a plain value; any thread.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/parsed_values.hpp"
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

}  // namespace hy::app
