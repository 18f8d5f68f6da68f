// The launcher server's records: the signed-in player (`Profile`), a release channel (`ChannelInfo`) with its
// current build (`BuildSummary`), and a news entry (`NewsItem`). They are read from the answer's text by hy-core's
// record reader (`hy/core/record_reader.hpp`: a key given twice is a fault; texts never null; integers
// non-negative and whole; the array form accepted) and written back with their keys in declaration order, except
// `profile_to_value`, whose object keeps its keys sorted.
//
// Threads: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hy/core/json_reader.hpp"

namespace hy::client {

struct Profile {
    std::string discordId;
    std::string name;
    std::string username;
    std::string avatar;
    bool tester = false;
    bool admin = false;
    std::vector<std::string> channels;
    bool requested = false;

    bool operator==(const Profile&) const = default;
};

struct BuildSummary {
    std::string id;
    std::string version;
    std::string createdAt;
    std::string notes;
    std::string exe;
    std::uint64_t fileCount = 0;
    std::uint64_t totalSize = 0;
    std::uint64_t storedSize = 0;

    bool operator==(const BuildSummary&) const = default;
};

struct ChannelInfo {
    std::string id;
    std::string label;
    std::optional<BuildSummary> build;
    std::optional<std::string> promotedAt;
    bool allowed = false;

    bool operator==(const ChannelInfo&) const = default;
};

struct NewsItem {
    std::string id;
    std::string title;
    std::string body;
    std::string tag;
    std::string at;
    std::string by;

    bool operator==(const NewsItem&) const = default;
};

// Readers of one value at the reader's place; the error is the reader's description of the fault.
hy::core::JsonReader::Result<Profile> read_profile(hy::core::JsonReader& reader);
hy::core::JsonReader::Result<ChannelInfo> read_channel_info(hy::core::JsonReader& reader);
hy::core::JsonReader::Result<NewsItem> read_news_item(hy::core::JsonReader& reader);

// A whole document holding one profile (nothing else may follow it).
std::expected<Profile, std::string> profile_from_json(std::string_view json);

// Compact JSON, keys in declaration order.
std::string profile_to_json(const Profile& profile);
// The same, for records that carry a profile as a member.
nlohmann::ordered_json profile_to_ordered(const Profile& profile);
// The same fields as a free JSON object: its keys are sorted.
nlohmann::json profile_to_value(const Profile& profile);
// Keys in declaration order; an absent build is null. For records that carry them as members.
nlohmann::ordered_json build_summary_to_ordered(const std::optional<BuildSummary>& build);
nlohmann::ordered_json news_item_to_ordered(const NewsItem& item);

}  // namespace hy::client
