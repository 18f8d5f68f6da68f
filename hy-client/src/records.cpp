// The server's records: one table per record, read by hy-core's record reader and, for the records the launcher
// passes on to the page, written from the same table.
#include "hy/client/records.hpp"

#include <array>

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

// A field of a record that is read from the server's answers and written into the launcher's own: the record
// reader's column and the writer's, from one member.
template <class T>
struct Field {
    hy::core::RecordField<T> read;
    // A captureless lambda converts to this plain function pointer, which keeps the field arrays
    // constexpr.
    nlohmann::ordered_json (*write)(const T& record);
};

// Only declared: field() uses it inside decltype, where no definition is needed, to find the class
// a member pointer belongs to.
template <class R, class V>
R record_of(V R::*member);

// Both columns come from one member pointer, so the key, the required flag and the member can't
// differ between reading and writing.
template <auto Member>
constexpr auto field(std::string_view key, bool required) {
    using Record = decltype(record_of(Member));
    return Field<Record>{{key, required, read_member<Member>},
                         [](const Record& record) { return nlohmann::ordered_json(record.*Member); }};
}

// The read columns are copied in the order of the field array.
template <class T, std::size_t N>
constexpr RecordTable<T, N> reader_table(std::string_view name, const std::array<Field<T>, N>& fields) {
    RecordTable<T, N> table{name, {}};
    for (std::size_t i = 0; i < N; ++i) table.fields[i] = fields[i].read;
    return table;
}

// Keys in the order of the table.
template <class T, std::size_t N>
nlohmann::ordered_json write_record(const T& record, const std::array<Field<T>, N>& fields) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order; a key repeated in the table would keep its first place
    // and take the later value.
    for (const Field<T>& f : fields) object[std::string(f.read.key)] = f.write(record);
    return object;
}

// profile_to_ordered writes all eight of these keys, whether or not each is required on reading.
constexpr std::array kProfileFields{
    field<&Profile::discordId>("discordId", true), field<&Profile::name>("name", true),
    field<&Profile::username>("username", false),  field<&Profile::avatar>("avatar", true),
    field<&Profile::tester>("tester", true),       field<&Profile::admin>("admin", true),
    field<&Profile::channels>("channels", true),   field<&Profile::requested>("requested", false),
};
constexpr auto kProfile = reader_table("struct Profile", kProfileFields);

constexpr std::array kBuildSummaryFields{
    field<&BuildSummary::id>("id", true),
    field<&BuildSummary::version>("version", false),
    field<&BuildSummary::createdAt>("createdAt", false),
    field<&BuildSummary::notes>("notes", false),
    field<&BuildSummary::exe>("exe", false),
    field<&BuildSummary::fileCount>("fileCount", false),
    field<&BuildSummary::totalSize>("totalSize", false),
    field<&BuildSummary::storedSize>("storedSize", false),
};
constexpr auto kBuildSummary = reader_table("struct BuildSummary", kBuildSummaryFields);

// null reads as no build.
ReadResult read_channel_build(JsonReader& reader, ChannelInfo& channel) {
    return hy::core::read_nullable(
        reader, channel.build, [](JsonReader& r, BuildSummary& build) { return read_record(r, build, kBuildSummary); });
}

// Written by hand because "build" needs read_channel_build rather than a plain member reader, so
// ChannelInfo has no writer array.
constexpr RecordTable<ChannelInfo, 5> kChannelInfo{"struct ChannelInfo",
                                                   {{
                                                       {"id", true, read_member<&ChannelInfo::id>},
                                                       {"label", true, read_member<&ChannelInfo::label>},
                                                       {"build", false, read_channel_build},
                                                       {"promotedAt", false, read_member<&ChannelInfo::promotedAt>},
                                                       {"allowed", false, read_member<&ChannelInfo::allowed>},
                                                   }}};

constexpr std::array kNewsItemFields{
    field<&NewsItem::id>("id", true),    field<&NewsItem::title>("title", true), field<&NewsItem::body>("body", true),
    field<&NewsItem::tag>("tag", false), field<&NewsItem::at>("at", true),       field<&NewsItem::by>("by", false),
};
constexpr auto kNewsItem = reader_table("struct NewsItem", kNewsItemFields);

// The record starts value-initialized, so an optional field missing from the JSON keeps its
// default; any reader error is passed on as it is.
template <class T, std::size_t N>
Result<T> read_one(JsonReader& reader, const RecordTable<T, N>& table) {
    T record{};
    if (auto ok = read_record(reader, record, table); !ok) return std::unexpected(ok.error());
    return record;
}

// Compact output (indent -1), non-ASCII kept as UTF-8 (ensure_ascii false), and invalid UTF-8
// replaced instead of thrown on.
std::string dump(const auto& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

Result<Profile> read_profile(JsonReader& reader) { return read_one(reader, kProfile); }
Result<ChannelInfo> read_channel_info(JsonReader& reader) { return read_one(reader, kChannelInfo); }
Result<NewsItem> read_news_item(JsonReader& reader) { return read_one(reader, kNewsItem); }

std::expected<Profile, std::string> profile_from_json(std::string_view json) {
    return hy::core::record_from_json(json, kProfile);
}

std::string profile_to_json(const Profile& profile) { return dump(profile_to_ordered(profile)); }
nlohmann::ordered_json profile_to_ordered(const Profile& profile) { return write_record(profile, kProfileFields); }
// Converting to nlohmann::json, whose objects keep keys sorted, gives up the table order.
nlohmann::json profile_to_value(const Profile& profile) { return nlohmann::json(profile_to_ordered(profile)); }

nlohmann::ordered_json build_summary_to_ordered(const std::optional<BuildSummary>& build) {
    // No build writes JSON null, not an empty object.
    if (!build) return nullptr;
    return write_record(*build, kBuildSummaryFields);
}

nlohmann::ordered_json news_item_to_ordered(const NewsItem& item) { return write_record(item, kNewsItemFields); }

}  // namespace hy::client
