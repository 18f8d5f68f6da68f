#include "hy/client/endpoints.hpp"

#include "api_internal.hpp"
#include "hy/core/json_reader.hpp"
#include "json_kind.hpp"

namespace hy::client {
namespace {

using detail::send_for_record;
using hy::core::JsonReader;

ApiError not_understood(std::string_view key, std::string_view description) {
    return {"The launcher server sent an answer this launcher does not understand (" + std::string(key) + ": " +
                std::string(description) + ").",
            0};
}

// Reads the member `key` of the answer's top-level object with `read`. A missing member, or an answer that is
// not an object, stands for null: `absent` says what null is not.
template <class Read>
auto read_member(const std::string& body, std::string_view key, std::string_view absent, Read read)
    -> ApiResult<typename std::invoke_result_t<Read, JsonReader&>::value_type> {
    JsonReader r(body);
    auto kind = r.peek();
    if (kind && *kind == JsonReader::Kind::Object && r.begin_object()) {
        std::string name;
        for (;;) {
            auto more = r.next_key(name);
            if (!more) return std::unexpected(not_understood(key, more.error()));
            if (!*more) break;
            if (name == key) {
                auto value = read(r);
                if (!value) return std::unexpected(not_understood(key, value.error()));
                return std::move(*value);
            }
            if (auto skipped = r.skip_value(); !skipped) return std::unexpected(not_understood(key, skipped.error()));
        }
    }
    return std::unexpected(not_understood(key, absent));
}

template <class Item>
using ReadOne = JsonReader::Result<Item> (*)(JsonReader&);

template <class Item>
JsonReader::Result<std::vector<Item>> read_items(JsonReader& r, ReadOne<Item> readOne) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != JsonReader::Kind::Array)
        return std::unexpected(
            r.error("invalid type: " + std::string(detail::kind_name(*kind)) + ", expected a sequence"));
    if (auto ok = r.begin_array(); !ok) return std::unexpected(ok.error());
    std::vector<Item> items;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return items;
        auto item = readOne(r);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }
}

constexpr std::string_view kNullProfile = "invalid type: null, expected struct Profile";
constexpr std::string_view kNullList = "invalid type: null, expected a sequence";

ApiResult<Profile> read_profile_answer(const std::string& body) {
    return read_member(body, "profile", kNullProfile, [](JsonReader& r) { return read_profile(r); });
}

ApiResult<Profile> profile_call(const ApiClient& client, ApiRequest request) {
    auto body = send_for_record(client, request);
    if (!body) return std::unexpected(body.error());
    return read_profile_answer(*body);
}

template <class Item>
ApiResult<std::vector<Item>> list_call(const ApiClient& client, std::string_view path, std::string_view key,
                                       ReadOne<Item> readOne) {
    auto body = send_for_record(client, {"GET", std::string(path), {}, {}});
    if (!body) return std::unexpected(body.error());
    return read_member(*body, key, kNullList, [readOne](JsonReader& r) { return read_items(r, readOne); });
}

ApiResult<void> drop_value(ApiResult<nlohmann::json> answer) {
    if (!answer) return std::unexpected(answer.error());
    return {};
}

}  // namespace

bool is_method_token(std::string_view method) {
    if (method.empty()) return false;
    for (const char c : method) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

ApiResult<Profile> get_me(const ApiClient& client) { return profile_call(client, {"GET", "/api/me", {}, {}}); }

ApiResult<Profile> api_request_access(const ApiClient& client, std::string_view note) {
    return profile_call(client, {"POST", "/api/access/request", nlohmann::json{{"note", note}}, {}});
}

ApiResult<void> report_installed(const ApiClient& client, std::string_view channel, std::string_view build) {
    return drop_value(
        send_json(client, {"POST", "/api/me/installed", nlohmann::json{{"channel", channel}, {"build", build}}, {}}));
}

ApiResult<std::vector<NewsItem>> get_news(const ApiClient& client) {
    return list_call<NewsItem>(client, "/api/news", "news", &read_news_item);
}

ApiResult<std::vector<ChannelInfo>> get_channels(const ApiClient& client) {
    return list_call<ChannelInfo>(client, "/api/channels", "channels", &read_channel_info);
}

ApiResult<std::pair<std::string, Profile>> exchange_grant(const ApiClient& client, std::string_view grant,
                                                          std::string_view verifier, std::string_view device) {
    const nlohmann::json request{{"grant", grant}, {"verifier", verifier}, {"device", device}};
    auto body = send_for_record(client, {"POST", "/api/auth/exchange", request, {}});
    if (!body) return std::unexpected(body.error());
    auto token = read_member(*body, "token", "invalid type: null, expected a string",
                             [](JsonReader& r) { return r.read_string(); });
    if (!token) return std::unexpected(token.error());
    auto profile = read_profile_answer(*body);
    if (!profile) return std::unexpected(profile.error());
    return std::pair{std::move(*token), std::move(*profile)};
}

ApiResult<hy::core::Manifest> get_manifest(const ApiClient& client, std::string_view channel) {
    auto answer = detail::send_raw(
        client, {"GET", "/api/manifest/" + std::string(channel), {}, client.http()->limits().longRequest});
    if (!answer) return std::unexpected(answer.error());
    if (answer->status != 200) return std::unexpected(detail::status_error(*answer));
    auto unreadable = [](std::string_view why) {
        return std::unexpected(ApiError{"The build list could not be read: " + std::string(why), 0});
    };
    if (answer->bodyError) return unreadable(answer->bodyError->description);
    auto manifest = hy::core::manifest_from_json(answer->body);
    if (!manifest) return unreadable(manifest.error());
    return std::move(*manifest);
}

ApiResult<nlohmann::json> admin_request(const ApiClient& client, std::string_view method, std::string_view path,
                                        const std::optional<nlohmann::json>& body) {
    if (!is_method_token(method)) return std::unexpected(ApiError{"bad method", 0});
    return send_json(client, {std::string(method), std::string(path), body, {}});
}

ApiResult<void> api_sign_out(const ApiClient& client) {
    return drop_value(send_json(client, {"POST", "/api/auth/signout", {}, {}}));
}

}  // namespace hy::client
