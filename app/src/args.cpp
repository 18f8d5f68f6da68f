// The readers of a call's arguments.
#include "args.hpp"

namespace hy::app {

Args::Args(std::string_view command, std::string_view json)
    : command_(command), object_(nlohmann::json::parse(json, nullptr, false)) {
    if (!object_.is_object()) object_ = nlohmann::json::object();
}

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

std::unexpected<std::string> Args::missing(std::string_view key) const {
    return error(key, "command " + command_ + " missing required key " + std::string(key));
}

std::expected<std::string, std::string> Args::text(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return missing(key);
    std::string text;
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
    if (!value || value->is_null()) return std::optional<nlohmann::json>{};
    return std::optional<nlohmann::json>{*value};
}

std::expected<Settings, std::string> Args::settings(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return missing(key);
    auto settings = settings_from_value(*value);
    if (!settings) return error(key, settings.error());
    return *settings;
}

}  // namespace hy::app
