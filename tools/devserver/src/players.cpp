/*
 * Builds the launcher's view of one signed-in player from four store tables, and looks up records
 * in JSON lists. find_record scans an array of objects for the first element whose string key
 * equals an id. load_player uses it on the accounts, testers and requests tables, and uses
 * channel_ids to keep a tester's channels to those still listed in the channels table. The
 * resulting Player feeds profile_json for the launcher and may_use_channel for per-channel checks.
 * find_account looks an account up by id first, then by username.
 */
#include "players.hpp"

#include <algorithm>

namespace hy::devserver {

namespace {

// Shared by both find_record overloads: Json is deduced as json or const json, so the returned
// pointer keeps the caller's constness. A list that is not an array gives null. Elements that are
// not objects, lack the key or hold a non-string there are skipped rather than failing, and when
// ids repeat the first match wins.
template <class Json>
Json* find_in(Json& list, std::string_view id, std::string_view key) {
    if (!list.is_array()) return nullptr;
    for (Json& item : list) {
        if (item.is_object()) {
            const auto it = item.find(key);
            // The is_string check must come first, because get_ref on any other JSON type throws;
            // get_ref then compares without copying the string.
            if (it != item.end() && it->is_string() && it->template get_ref<const std::string&>() == id) return &item;
        }
    }
    return nullptr;
}

}  // namespace

json* find_record(json& list, std::string_view id, std::string_view key) { return find_in(list, id, key); }

const json* find_record(const json& list, std::string_view id, std::string_view key) { return find_in(list, id, key); }

std::vector<std::string> channel_ids(const json& channels) {
    std::vector<std::string> ids;
    if (!channels.is_array()) return ids;
    for (const json& c : channels) {
        // Entries that are not objects or have no string id are left out silently, so the result
        // can be shorter than the table.
        if (c.is_object() && c.contains("id") && c["id"].is_string()) ids.push_back(c["id"].get<std::string>());
    }
    return ids;
}

ApiResult<Player> load_player(const Store& store, std::string_view id) {
    auto accounts = store.cached_table("accounts");
    auto testers = store.cached_table("testers");
    auto requests = store.cached_table("requests");
    auto channels = store.cached_table("channels");
    // All four tables are checked before any is used, so a failure in any one of them answers a
    // store failure, even if the player's own records were readable.
    for (const auto* table : {&accounts, &testers, &requests, &channels}) {
        if (!*table) return std::unexpected(store_failure(table->error()));
    }
    const json* account = find_record(**accounts, id);
    // A session whose account record is gone answers 401, so the launcher asks for a new sign-in
    // instead of failing.
    if (account == nullptr) return std::unexpected(ApiError{401, "Your sign-in expired. Sign in again to continue."});
    Player player;
    player.account = *account;
    player.admin = account->value("admin", false);
    const json* tester = find_record(**testers, id);
    player.tester = player.admin || tester != nullptr;
    // Administrators get every id in the channels table whatever their tester entry says. Others
    // get their tester record's channels in that record's order, filtered by the table. Example:
    // tester channels ["beta", "gone", 7] with table ids ["beta", "stable"] give ["beta"].
    if (player.admin) {
        player.channels = channel_ids(**channels);
    } else if (tester != nullptr && tester->contains("channels") && (*tester)["channels"].is_array()) {
        const std::vector<std::string> known = channel_ids(**channels);
        for (const json& c : (*tester)["channels"]) {
            if (c.is_string() && std::find(known.begin(), known.end(), c.get<std::string>()) != known.end()) {
                player.channels.push_back(c.get<std::string>());
            }
        }
    }
    // Only records whether an access request exists; it is set for testers and administrators too.
    player.requested = find_record(**requests, id) != nullptr;
    return player;
}

// Missing account fields become empty strings, so the launcher always receives all eight keys.
json profile_json(const Player& player) {
    const json& a = player.account;
    return {
        {"discordId", a.value("discordId", "")}, {"name", a.value("name", "")},  {"username", a.value("username", "")},
        {"avatar", a.value("avatar", "")},       {"tester", player.tester},      {"admin", player.admin},
        {"channels", player.channels},           {"requested", player.requested}};
}

// An exact, case-sensitive match against the list load_player built, so an administrator may use
// any channel that was in the table when the player was loaded.
bool may_use_channel(const Player& player, std::string_view channel) {
    return std::find(player.channels.begin(), player.channels.end(), channel) != player.channels.end();
}

// The id is tried before the username, so when one account's id equals another's username, the
// account with that id is the one found.
const json* find_account(const json& accounts, std::string_view who) {
    if (const json* byId = find_record(accounts, who)) return byId;
    return find_record(accounts, who, "username");
}

}  // namespace hy::devserver
