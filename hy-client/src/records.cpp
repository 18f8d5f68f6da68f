#include "hy/client/records.hpp"

#include <array>
#include <bitset>
#include <string>
#include <vector>

#include "json_kind.hpp"

namespace hy::client {
namespace {

using hy::core::JsonReader;
template <class T = void>
using Result = JsonReader::Result<T>;

using detail::kind_name;

// One field of a record: its key, whether it may be missing, and how its value is read into the record.
template <class R>
struct Field {
    std::string_view key;
    bool required;
    Result<> (*read)(JsonReader&, R&);
};

// Reads a record given as an object (by key) or as an array (by position, in declaration order).
template <class R, std::size_t N>
Result<R> read_record(JsonReader& r, std::string_view name, const std::array<Field<R>, N>& fields) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(kind.error());
    R record{};
    std::bitset<N> seen;
    auto missing = [&]() -> std::optional<std::string> {
        for (std::size_t i = 0; i < N; ++i)
            if (fields[i].required && !seen[i]) return r.error("missing field `" + std::string(fields[i].key) + "`");
        return std::nullopt;
    };

    if (*kind == JsonReader::Kind::Object) {
        if (auto ok = r.begin_object(); !ok) return std::unexpected(ok.error());
        std::string key;
        std::vector<std::string> others;  // keys the record does not have, to catch them given twice
        for (;;) {
            auto more = r.next_key(key);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            std::size_t i = 0;
            while (i < N && fields[i].key != key) ++i;
            if (i == N) {
                for (const auto& k : others)
                    if (k == key) return std::unexpected(r.error("duplicate field `" + key + "`"));
                others.push_back(key);
                if (auto ok = r.skip_value(); !ok) return std::unexpected(ok.error());
                continue;
            }
            if (seen[i]) return std::unexpected(r.error("duplicate field `" + key + "`"));
            seen[i] = true;
            if (auto ok = fields[i].read(r, record); !ok) return std::unexpected(ok.error());
        }
        if (auto fault = missing()) return std::unexpected(*fault);
        return record;
    }

    if (*kind == JsonReader::Kind::Array) {
        if (auto ok = r.begin_array(); !ok) return std::unexpected(ok.error());
        std::size_t i = 0;
        for (;; ++i) {
            auto more = r.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (i == N)
                return std::unexpected(
                    r.error("invalid length " + std::to_string(i + 1) + ", expected fewer elements in array"));
            seen[i] = true;
            if (auto ok = fields[i].read(r, record); !ok) return std::unexpected(ok.error());
        }
        for (std::size_t j = i; j < N; ++j) {
            if (fields[j].required)
                return std::unexpected(r.error("invalid length " + std::to_string(i) + ", expected " +
                                               std::string(name) + " with " + std::to_string(N) + " elements"));
        }
        return record;
    }

    return std::unexpected(
        r.error("invalid type: " + std::string(kind_name(*kind)) + ", expected " + std::string(name)));
}

Result<> read_text(JsonReader& r, std::string& out) { return r.read_string(out); }

Result<> read_flag(JsonReader& r, bool& out) {
    auto v = r.read_bool();
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
}

Result<> read_u64(JsonReader& r, std::uint64_t& out) {
    auto v = r.read_unsigned();
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
}

Result<> read_texts(JsonReader& r, std::vector<std::string>& out) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != JsonReader::Kind::Array)
        return std::unexpected(r.error("invalid type: " + std::string(kind_name(*kind)) + ", expected a sequence"));
    if (auto ok = r.begin_array(); !ok) return ok;
    out.clear();
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto ok = r.read_string(out.emplace_back()); !ok) return ok;
    }
}

// True when the next value is null, which is then consumed.
Result<bool> take_null(JsonReader& r) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != JsonReader::Kind::Null) return false;
    if (auto ok = r.read_null(); !ok) return std::unexpected(ok.error());
    return true;
}

const std::array<Field<Profile>, 8> kProfileFields{{
    {"discordId", true, [](JsonReader& r, Profile& p) { return read_text(r, p.discordId); }},
    {"name", true, [](JsonReader& r, Profile& p) { return read_text(r, p.name); }},
    {"username", false, [](JsonReader& r, Profile& p) { return read_text(r, p.username); }},
    {"avatar", true, [](JsonReader& r, Profile& p) { return read_text(r, p.avatar); }},
    {"tester", true, [](JsonReader& r, Profile& p) { return read_flag(r, p.tester); }},
    {"admin", true, [](JsonReader& r, Profile& p) { return read_flag(r, p.admin); }},
    {"channels", true, [](JsonReader& r, Profile& p) { return read_texts(r, p.channels); }},
    {"requested", false, [](JsonReader& r, Profile& p) { return read_flag(r, p.requested); }},
}};

const std::array<Field<BuildSummary>, 8> kBuildFields{{
    {"id", true, [](JsonReader& r, BuildSummary& b) { return read_text(r, b.id); }},
    {"version", false, [](JsonReader& r, BuildSummary& b) { return read_text(r, b.version); }},
    {"createdAt", false, [](JsonReader& r, BuildSummary& b) { return read_text(r, b.createdAt); }},
    {"notes", false, [](JsonReader& r, BuildSummary& b) { return read_text(r, b.notes); }},
    {"exe", false, [](JsonReader& r, BuildSummary& b) { return read_text(r, b.exe); }},
    {"fileCount", false, [](JsonReader& r, BuildSummary& b) { return read_u64(r, b.fileCount); }},
    {"totalSize", false, [](JsonReader& r, BuildSummary& b) { return read_u64(r, b.totalSize); }},
    {"storedSize", false, [](JsonReader& r, BuildSummary& b) { return read_u64(r, b.storedSize); }},
}};

const std::array<Field<ChannelInfo>, 5> kChannelFields{{
    {"id", true, [](JsonReader& r, ChannelInfo& c) { return read_text(r, c.id); }},
    {"label", true, [](JsonReader& r, ChannelInfo& c) { return read_text(r, c.label); }},
    {"build", false,
     [](JsonReader& r, ChannelInfo& c) -> Result<> {
         auto none = take_null(r);
         if (!none) return std::unexpected(none.error());
         if (*none) return {};
         auto build = read_build_summary(r);
         if (!build) return std::unexpected(build.error());
         c.build = std::move(*build);
         return {};
     }},
    {"promotedAt", false,
     [](JsonReader& r, ChannelInfo& c) -> Result<> {
         auto none = take_null(r);
         if (!none) return std::unexpected(none.error());
         if (*none) return {};
         return read_text(r, c.promotedAt.emplace());
     }},
    {"allowed", false, [](JsonReader& r, ChannelInfo& c) { return read_flag(r, c.allowed); }},
}};

const std::array<Field<NewsItem>, 6> kNewsFields{{
    {"id", true, [](JsonReader& r, NewsItem& n) { return read_text(r, n.id); }},
    {"title", true, [](JsonReader& r, NewsItem& n) { return read_text(r, n.title); }},
    {"body", true, [](JsonReader& r, NewsItem& n) { return read_text(r, n.body); }},
    {"tag", false, [](JsonReader& r, NewsItem& n) { return read_text(r, n.tag); }},
    {"at", true, [](JsonReader& r, NewsItem& n) { return read_text(r, n.at); }},
    {"by", false, [](JsonReader& r, NewsItem& n) { return read_text(r, n.by); }},
}};

std::string dump(const auto& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

template <class Json>
Json profile_object(const Profile& p) {
    Json j = Json::object();
    j["discordId"] = p.discordId;
    j["name"] = p.name;
    j["username"] = p.username;
    j["avatar"] = p.avatar;
    j["tester"] = p.tester;
    j["admin"] = p.admin;
    j["channels"] = p.channels;
    j["requested"] = p.requested;
    return j;
}

}  // namespace

Result<Profile> read_profile(JsonReader& reader) { return read_record(reader, "struct Profile", kProfileFields); }
Result<BuildSummary> read_build_summary(JsonReader& reader) {
    return read_record(reader, "struct BuildSummary", kBuildFields);
}
Result<ChannelInfo> read_channel_info(JsonReader& reader) {
    return read_record(reader, "struct ChannelInfo", kChannelFields);
}
Result<NewsItem> read_news_item(JsonReader& reader) { return read_record(reader, "struct NewsItem", kNewsFields); }

std::expected<Profile, std::string> profile_from_json(std::string_view json) {
    JsonReader reader(json);
    auto profile = read_profile(reader);
    if (!profile) return profile;
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return profile;
}

std::string profile_to_json(const Profile& profile) { return dump(profile_object<nlohmann::ordered_json>(profile)); }
nlohmann::json profile_to_value(const Profile& profile) { return profile_object<nlohmann::json>(profile); }

nlohmann::ordered_json build_summary_to_ordered(const std::optional<BuildSummary>& build) {
    if (!build) return nullptr;
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = build->id;
    j["version"] = build->version;
    j["createdAt"] = build->createdAt;
    j["notes"] = build->notes;
    j["exe"] = build->exe;
    j["fileCount"] = build->fileCount;
    j["totalSize"] = build->totalSize;
    j["storedSize"] = build->storedSize;
    return j;
}

nlohmann::ordered_json news_item_to_ordered(const NewsItem& item) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = item.id;
    j["title"] = item.title;
    j["body"] = item.body;
    j["tag"] = item.tag;
    j["at"] = item.at;
    j["by"] = item.by;
    return j;
}

std::string build_summary_to_json(const std::optional<BuildSummary>& build) {
    return dump(build_summary_to_ordered(build));
}
std::string news_item_to_json(const NewsItem& item) { return dump(news_item_to_ordered(item)); }

}  // namespace hy::client
