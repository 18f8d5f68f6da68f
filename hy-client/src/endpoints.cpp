/*
 * Turns the launcher server's API calls into typed functions. Most send through the API client and
 * then read one named member of the JSON answer with a one-field record table. A missing member, a
 * null, or an answer that is not an object becomes an error that names the key. The grant exchange
 * reads both the token and the profile from the same body. Write calls keep only success or
 * failure. The manifest is fetched raw, may arrive compressed, and is bounded by the HTTP client's
 * manifest limit.
 */
#include "hy/client/endpoints.hpp"

#include "api_internal.hpp"
#include "hy/core/record_reader.hpp"

namespace hy::client {
namespace {

using detail::send_for_record;
using hy::core::JsonReader;
using hy::core::read_record;
using hy::core::ReadResult;
using hy::core::RecordForm;
using hy::core::RecordTable;

// The message carries the member's key and the reader's description; status 0 marks an error made
// here, as every locally built ApiError in this file has.
ApiError not_understood(std::string_view key, std::string_view description) {
    return {"The launcher server sent an answer this launcher does not understand (" + std::string(key) + ": " +
                std::string(description) + ").",
            0};
}

// The answers of the record calls, read as records themselves: a key given twice at their top level makes the
// answer unreadable, so that no reader of it can take another copy than the one taken here.
struct ProfileAnswer {
    std::optional<Profile> profile;
};
struct TokenAnswer {
    std::optional<std::string> token;
};
template <class Item>
struct ListAnswer {
    std::optional<std::vector<Item>> items;
};

ReadResult read_answer_profile(JsonReader& r, ProfileAnswer& out) {
    auto profile = read_profile(r);
    if (!profile) return std::unexpected(profile.error());
    out.profile = std::move(*profile);
    return {};
}

// Emplacing first gives read_string a string to fill, so the optional is engaged as soon as the
// key is met.
ReadResult read_answer_token(JsonReader& r, TokenAnswer& out) { return r.read_string(out.token.emplace()); }

// The item reader is a template argument, so this one function serves both news and channels;
// read_list fills the freshly emplaced vector item by item.
template <class Item, JsonReader::Result<Item> (*ReadOne)(JsonReader&)>
ReadResult read_answer_items(JsonReader& r, ListAnswer<Item>& out) {
    return hy::core::read_list(r, out.items.emplace(), [](JsonReader& reader, Item& item) -> ReadResult {
        auto one = ReadOne(reader);
        if (!one) return std::unexpected(one.error());
        item = std::move(*one);
        return {};
    });
}

// Each table has one field keyed by the member's name; ObjectOnly is used with the peek in
// read_member, which turns any non-object answer into the absent text.
constexpr RecordTable<ProfileAnswer, 1> kProfileAnswer{
    "the answer", {{{"profile", false, read_answer_profile}}}, RecordForm::ObjectOnly};
constexpr RecordTable<TokenAnswer, 1> kTokenAnswer{
    "the answer", {{{"token", false, read_answer_token}}}, RecordForm::ObjectOnly};
constexpr RecordTable<ListAnswer<NewsItem>, 1> kNewsAnswer{
    "the answer", {{{"news", false, read_answer_items<NewsItem, read_news_item>}}}, RecordForm::ObjectOnly};
constexpr RecordTable<ListAnswer<ChannelInfo>, 1> kChannelsAnswer{
    "the answer", {{{"channels", false, read_answer_items<ChannelInfo, read_channel_info>}}}, RecordForm::ObjectOnly};

// Reads the answer's member with `table`, whose one field is that member. A missing member, or an answer that is
// not an object, stands for null: `absent` says what null is not.
template <class Answer, class Value>
ApiResult<Value> read_member(const std::string& body, const RecordTable<Answer, 1>& table, std::string_view absent,
                             std::optional<Value> Answer::*member) {
    // The key comes from the table itself, so every message names the member that was read.
    const std::string_view key = table.fields[0].key;
    JsonReader r(body);
    // Checking the kind first makes an answer that is null, an array or a scalar read as a missing
    // member, with the same text a null would give.
    if (auto kind = r.peek(); !kind || *kind != JsonReader::Kind::Object)
        return std::unexpected(not_understood(key, absent));
    Answer answer;
    if (auto ok = read_record(r, answer, table); !ok) return std::unexpected(not_understood(key, ok.error()));
    // A key that never appeared leaves the member disengaged; for example, a body of {} from
    // /api/news gives "(news: invalid type: null, expected a sequence)".
    if (!(answer.*member)) return std::unexpected(not_understood(key, absent));
    return std::move(*(answer.*member));
}

constexpr std::string_view kNullProfile = "invalid type: null, expected struct Profile";
constexpr std::string_view kNullList = "invalid type: null, expected a sequence";

ApiResult<Profile> read_profile_answer(const std::string& body) {
    return read_member(body, kProfileAnswer, kNullProfile, &ProfileAnswer::profile);
}

// A transport or status failure from send_for_record passes through unchanged; only a body that
// arrived is read as a profile.
ApiResult<Profile> profile_call(const ApiClient& client, ApiRequest request) {
    auto body = send_for_record(client, request);
    if (!body) return std::unexpected(body.error());
    return read_profile_answer(*body);
}

template <class Item>
ApiResult<std::vector<Item>> list_call(const ApiClient& client, std::string_view path,
                                       const RecordTable<ListAnswer<Item>, 1>& table) {
    auto body = send_for_record(client, {"GET", std::string(path), {}, {}});
    if (!body) return std::unexpected(body.error());
    return read_member(*body, table, kNullList, &ListAnswer<Item>::items);
}

// The JSON answer is thrown away; only its error, if any, is kept.
ApiResult<void> drop_value(ApiResult<nlohmann::json> answer) {
    if (!answer) return std::unexpected(answer.error());
    return {};
}

}  // namespace

// A method must be a non-empty run of HTTP token characters: "PATCH" passes, while "GE T" fails on
// the space, as does any line break.
bool is_method_token(std::string_view method) {
    if (method.empty()) return false;
    for (const char c : method) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

ApiResult<Profile> get_me(const ApiClient& client) { return profile_call(client, {"GET", "/api/me", {}, {}}); }

// The note travels as the "note" member of the JSON body; the answer must hold the updated
// profile.
ApiResult<Profile> api_request_access(const ApiClient& client, std::string_view note) {
    return profile_call(client, {"POST", "/api/access/request", nlohmann::json{{"note", note}}, {}});
}

ApiResult<void> report_installed(const ApiClient& client, std::string_view channel, std::string_view build) {
    return drop_value(
        send_json(client, {"POST", "/api/me/installed", nlohmann::json{{"channel", channel}, {"build", build}}, {}}));
}

ApiResult<std::vector<NewsItem>> get_news(const ApiClient& client) {
    return list_call(client, "/api/news", kNewsAnswer);
}

ApiResult<std::vector<ChannelInfo>> get_channels(const ApiClient& client) {
    return list_call(client, "/api/channels", kChannelsAnswer);
}

// The body is read twice, once for each member; both must be present, and a missing token fails
// before the profile is looked at.
ApiResult<std::pair<std::string, Profile>> exchange_grant(const ApiClient& client, std::string_view grant,
                                                          std::string_view verifier, std::string_view device) {
    const nlohmann::json request{{"grant", grant}, {"verifier", verifier}, {"device", device}};
    auto body = send_for_record(client, {"POST", "/api/auth/exchange", request, {}});
    if (!body) return std::unexpected(body.error());
    auto token = read_member(*body, kTokenAnswer, "invalid type: null, expected a string", &TokenAnswer::token);
    if (!token) return std::unexpected(token.error());
    auto profile = read_profile_answer(*body);
    if (!profile) return std::unexpected(profile.error());
    return std::pair{std::move(*token), std::move(*profile)};
}

ApiResult<hy::core::Manifest> get_manifest(const ApiClient& client, std::string_view channel,
                                           hy::core::CancelFlag stop) {
    // The limits belong to the API client's HTTP client, so the timeout and size cap match what
    // that client enforces.
    const HttpLimits& limits = client.http()->limits();
    // A manifest is megabytes of JSON that compresses to a third: it may come compressed, and its limit bounds
    // the decoded bytes, so a small answer that decodes without end is refused like a large one.
    auto answer = detail::send_raw(client, {"GET",
                                            "/api/manifest/" + std::string(channel),
                                            {},
                                            limits.longRequest,
                                            limits.manifestBytes,
                                            true,
                                            std::move(stop)});
    if (!answer) return std::unexpected(answer.error());
    // A status other than 200 is turned into an error by status_error before the body is examined.
    if (answer->status != 200) return std::unexpected(detail::status_error(*answer));
    auto unreadable = [](std::string_view why) {
        return std::unexpected(ApiError{"The build list could not be read: " + std::string(why), 0});
    };
    // A body error, such as passing the manifest limit, is reported before parsing, so a cut-off
    // body is never read as a manifest.
    if (answer->bodyError) return unreadable(answer->bodyError->description);
    auto manifest = hy::core::manifest_from_json(answer->body);
    if (!manifest) return unreadable(manifest.error());
    return std::move(*manifest);
}

ApiResult<nlohmann::json> admin_request(const ApiClient& client, std::string_view method, std::string_view path,
                                        const std::optional<nlohmann::json>& body) {
    // The method goes into the request line, so it is checked before anything is sent; the path is
    // passed through as given.
    if (!is_method_token(method)) return std::unexpected(ApiError{"bad method", 0});
    return send_json(client, {std::string(method), std::string(path), body, {}});
}

// The answer's JSON is discarded; success means only that send_json reported no error.
ApiResult<void> api_sign_out(const ApiClient& client) {
    return drop_value(send_json(client, {"POST", "/api/auth/signout", {}, {}}));
}

}  // namespace hy::client
