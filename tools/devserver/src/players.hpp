// The players the store knows: sign-in accounts, the tester list and the access requests, and the profile the
// launcher reads for one of them. Administrators always have every channel.
//
// Threads: reads tables per call; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http_answer.hpp"
#include "store_names.hpp"

namespace hy::devserver {

// The element of a JSON array of objects whose "discordId" (or another key) equals id; null when none.
json* find_record(json& list, std::string_view id, std::string_view key = "discordId");
const json* find_record(const json& list, std::string_view id, std::string_view key = "discordId");

// The ids of every channel, in table order.
std::vector<std::string> channel_ids(const json& channels);

struct Player {
    json account;  // the accounts record
    bool admin = false;
    bool tester = false;  // on the tester list, or an administrator
    std::vector<std::string> channels;
    bool requested = false;
};

// The player with this account id; 401 when the account no longer exists.
ApiResult<Player> load_player(const Store& store, std::string_view id);

// {discordId, name, username, avatar, tester, admin, channels, requested}
json profile_json(const Player& player);

bool may_use_channel(const Player& player, std::string_view channel);

// The account whose discordId or username is `who`; null when none.
const json* find_account(const json& accounts, std::string_view who);

}  // namespace hy::devserver
