#include "hy/client/records.hpp"

#include "hy/core/record_reader.hpp"

namespace hy::client {
namespace {

using hy::core::JsonReader;
using hy::core::read_member;
using hy::core::read_record;
using hy::core::ReadResult;
using hy::core::RecordTable;
template <class T = void>
using Result = JsonReader::Result<T>;

constexpr RecordTable<Profile, 8> kProfile{"struct Profile",
                                           {{
                                               {"discordId", true, read_member<&Profile::discordId>},
                                               {"name", true, read_member<&Profile::name>},
                                               {"username", false, read_member<&Profile::username>},
                                               {"avatar", true, read_member<&Profile::avatar>},
                                               {"tester", true, read_member<&Profile::tester>},
                                               {"admin", true, read_member<&Profile::admin>},
                                               {"channels", true, read_member<&Profile::channels>},
                                               {"requested", false, read_member<&Profile::requested>},
                                           }}};

constexpr RecordTable<BuildSummary, 8> kBuildSummary{"struct BuildSummary",
                                                     {{
                                                         {"id", true, read_member<&BuildSummary::id>},
                                                         {"version", false, read_member<&BuildSummary::version>},
                                                         {"createdAt", false, read_member<&BuildSummary::createdAt>},
                                                         {"notes", false, read_member<&BuildSummary::notes>},
                                                         {"exe", false, read_member<&BuildSummary::exe>},
                                                         {"fileCount", false, read_member<&BuildSummary::fileCount>},
                                                         {"totalSize", false, read_member<&BuildSummary::totalSize>},
                                                         {"storedSize", false, read_member<&BuildSummary::storedSize>},
                                                     }}};

// null reads as no build.
ReadResult read_channel_build(JsonReader& reader, ChannelInfo& channel) {
    return hy::core::read_nullable(
        reader, channel.build, [](JsonReader& r, BuildSummary& build) { return read_record(r, build, kBuildSummary); });
}

constexpr RecordTable<ChannelInfo, 5> kChannelInfo{"struct ChannelInfo",
                                                   {{
                                                       {"id", true, read_member<&ChannelInfo::id>},
                                                       {"label", true, read_member<&ChannelInfo::label>},
                                                       {"build", false, read_channel_build},
                                                       {"promotedAt", false, read_member<&ChannelInfo::promotedAt>},
                                                       {"allowed", false, read_member<&ChannelInfo::allowed>},
                                                   }}};

constexpr RecordTable<NewsItem, 6> kNewsItem{"struct NewsItem",
                                             {{
                                                 {"id", true, read_member<&NewsItem::id>},
                                                 {"title", true, read_member<&NewsItem::title>},
                                                 {"body", true, read_member<&NewsItem::body>},
                                                 {"tag", false, read_member<&NewsItem::tag>},
                                                 {"at", true, read_member<&NewsItem::at>},
                                                 {"by", false, read_member<&NewsItem::by>},
                                             }}};

template <class T, std::size_t N>
Result<T> read_one(JsonReader& reader, const RecordTable<T, N>& table) {
    T record{};
    if (auto ok = read_record(reader, record, table); !ok) return std::unexpected(ok.error());
    return record;
}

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

Result<Profile> read_profile(JsonReader& reader) { return read_one(reader, kProfile); }
Result<BuildSummary> read_build_summary(JsonReader& reader) { return read_one(reader, kBuildSummary); }
Result<ChannelInfo> read_channel_info(JsonReader& reader) { return read_one(reader, kChannelInfo); }
Result<NewsItem> read_news_item(JsonReader& reader) { return read_one(reader, kNewsItem); }

std::expected<Profile, std::string> profile_from_json(std::string_view json) {
    return hy::core::record_from_json(json, kProfile);
}

std::string profile_to_json(const Profile& profile) { return dump(profile_to_ordered(profile)); }
nlohmann::ordered_json profile_to_ordered(const Profile& profile) {
    return profile_object<nlohmann::ordered_json>(profile);
}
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
