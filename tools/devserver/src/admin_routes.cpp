// The administrator interface: the overview (testers, requests, builds, administrators), tester changes,
// request denial, channel moves, clean-up of old builds and pieces, and news. Only administrators pass; every
// change that the page shows at once answers the new overview.
#include <algorithm>

#include "hy/store/clean_up.hpp"
#include "players.hpp"
#include "routes.hpp"
#include "secrets.hpp"

namespace hy::devserver {

namespace {

// These two limits are compared against byte sizes multiplied by four in post_news.
constexpr std::size_t kMaxTitle = 120;
constexpr std::size_t kMaxNewsBody = 4000;

// Resolves the session account from the request, loads that player and refuses with 403 unless the
// player is marked admin. Failures from signing in or loading are passed through unchanged, such
// as a 401 for an expired session.
ApiResult<Player> admin_player(const RouteContext& context, const httplib::Request& req) {
    auto id = context.auth.account_of(req);
    if (!id) return std::unexpected(id.error());
    auto player = load_player(context.store, *id);
    if (!player) return std::unexpected(player.error());
    if (!player->admin) return std::unexpected(ApiError{403, "Only administrators can do that."});
    return player;
}

// Accepts only ASCII digits, 5 to 25 of them. "12345" passes, while "1234" and "12a45" fail.
bool is_discord_id(std::string_view id) {
    return id.size() >= 5 && id.size() <= 25 &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads all four tables and the build summaries, and fails with a store error if any of them
// cannot be read. Testers and requests are returned as stored. Each build gets only the listed
// fields, plus the ids of the channels that point at it. Only accounts with admin true are listed,
// each with four public fields.
ApiResult<> overview(const Store& store) {
    auto testers = store.table("testers");
    auto requests = store.table("requests");
    auto channels = store.table("channels");
    auto accounts = store.table("accounts");
    // Every table is checked before any is used, so a partial overview is never built.
    for (const auto* table : {&testers, &requests, &channels, &accounts}) {
        if (!*table) return std::unexpected(store_failure(table->error()));
    }
    auto summaries = store.build_summaries();
    if (!summaries) return std::unexpected(store_failure(summaries.error()));
    json builds = json::array();
    for (json& build : *summaries) {
        json served = json::array();
        for (const json& c : *channels) {
            // Missing "build" or "id" members are compared as null.
            if (c.value("build", json(nullptr)) == build.value("id", json(nullptr)))
                served.push_back(c.value("id", ""));
        }
        builds.push_back({{"id", build.value("id", "")},
                          {"version", build.value("version", "")},
                          {"createdAt", build.value("createdAt", "")},
                          {"totalSize", build.value("totalSize", 0)},
                          {"storedSize", build.value("storedSize", 0)},
                          {"fileCount", build.value("fileCount", 0)},
                          {"channels", std::move(served)}});
    }
    json admins = json::array();
    for (const json& a : *accounts) {
        // An account without an "admin" member counts as not an administrator.
        if (a.value("admin", false)) {
            admins.push_back({{"discordId", a.value("discordId", "")},
                              {"name", a.value("name", "")},
                              {"username", a.value("username", "")},
                              {"avatar", a.value("avatar", "")}});
        }
    }
    return json{{"testers", *testers}, {"requests", *requests}, {"builds", std::move(builds)}, {"admins", admins}};
}

// Runs a change under the store lock; the change answers an ApiError or nothing, and success answers the
// overview.
ApiResult<> change_then_overview(const Store& store, const std::function<ApiResult<bool>()>& change) {
    // store.locked expects a StoreResult, so the change's ApiError is carried out through refused
    // while the lambda itself answers success.
    std::optional<ApiError> refused;
    auto saved = store.locked([&]() -> StoreResult<> {
        auto outcome = change();
        if (!outcome) refused = outcome.error();
        return {};
    });
    // A failure of the locked section outranks a refusal. The overview is read only after the lock
    // has been released.
    if (!saved) return std::unexpected(store_failure(saved.error()));
    if (refused) return std::unexpected(*refused);
    return overview(store);
}

ApiResult<bool> saved_or_failure(const StoreResult<>& saved) {
    if (!saved) return std::unexpected(store_failure(saved.error()));
    return true;
}

ApiResult<> put_tester(const Store& store, const json& body) {
    // Checks the body's shape before taking the lock: a string discordId in the required format, a
    // "channels" array, and a name that, if present, must be a string.
    auto id = string_member(body, "discordId");
    if (!id) return std::unexpected(id.error());
    if (!is_discord_id(*id)) return std::unexpected(bad_request("A Discord user ID is a number of 5 to 25 digits."));
    const auto channels_it = body.find("channels");
    if (channels_it == body.end() || !channels_it->is_array()) {
        return std::unexpected(bad_request("The request needs the list \"channels\"."));
    }
    std::optional<std::string> name;
    if (body.contains("name")) {
        if (!body["name"].is_string()) return std::unexpected(bad_request("The name must be a text."));
        name = body["name"].get<std::string>();
    }
    return change_then_overview(store, [&]() -> ApiResult<bool> {
        auto channels = store.table("channels");
        auto testers = store.table("testers");
        auto requests = store.table("requests");
        for (const auto* table : {&channels, &testers, &requests}) {
            if (!*table) return std::unexpected(store_failure(table->error()));
        }
        const std::vector<std::string> known = channel_ids(*channels);
        json list = json::array();
        for (const json& c : *channels_it) {
            // A single entry that is not a string, or that names no existing channel, rejects the
            // whole request before anything is saved.
            if (!c.is_string() || std::find(known.begin(), known.end(), c.get<std::string>()) == known.end()) {
                return std::unexpected(bad_request("There is no channel " + c.dump() + "."));
            }
            // Drops duplicate entries and keeps the first order: ["beta","alpha","beta"] becomes
            // ["beta","alpha"].
            if (std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
        }
        json* tester = find_record(*testers, *id);
        // A new tester starts with empty names and an empty "installed" object. If that person has
        // a pending request, the request's name, username and avatar are copied in.
        if (tester == nullptr) {
            // Someone who asked for access brings the names the request recorded.
            const json* request = find_record(*requests, *id);
            json fresh = {
                {"discordId", *id}, {"name", ""}, {"username", ""}, {"avatar", ""}, {"installed", json::object()}};
            if (request != nullptr) {
                for (const char* key : {"name", "username", "avatar"}) fresh[key] = request->value(key, "");
            }
            testers->push_back(std::move(fresh));
            tester = &testers->back();
        }
        (*tester)["channels"] = std::move(list);
        // An absent or empty name keeps the stored name.
        if (name && !name->empty()) (*tester)["name"] = *name;
        // Granting access removes any pending request from the same id.
        requests->erase(std::remove_if(requests->begin(), requests->end(),
                                       [&](const json& r) { return r.value("discordId", "") == *id; }),
                        requests->end());
        // Testers are written first. If that write fails, requests is not written and the failure
        // comes back as the refusal.
        if (auto saved = store.save_table("testers", *testers); !saved) return saved_or_failure(saved);
        return saved_or_failure(store.save_table("requests", *requests));
    });
}

// Removes the record with this id from a table; 404 with `missing` when there is none.
ApiResult<> remove_record(const Store& store, std::string_view table_name, std::string_view id,
                          std::string_view missing) {
    // Removes every record whose discordId equals the id. If none matched, the answer is 404 with
    // the given text and nothing is saved.
    return change_then_overview(store, [&]() -> ApiResult<bool> {
        auto table = store.table(table_name);
        if (!table) return std::unexpected(store_failure(table.error()));
        const auto before = table->size();
        table->erase(
            std::remove_if(table->begin(), table->end(), [&](const json& r) { return r.value("discordId", "") == id; }),
            table->end());
        if (table->size() == before) return std::unexpected(not_found(std::string(missing)));
        return saved_or_failure(store.save_table(table_name, *table));
    });
}

ApiResult<> move_channel(const Store& store, std::string_view channel, const json& body) {
    // The target build must be a string member of the body. Any failure to move the channel
    // becomes a 404 carrying the store's text.
    auto build = string_member(body, "build");
    if (!build) return std::unexpected(build.error());
    return change_then_overview(store, [&]() -> ApiResult<bool> {
        auto moved = store.set_channel_build_locked(channel, *build);
        if (!moved) return std::unexpected(not_found(moved.error()));
        return true;
    });
}

// Runs the store's clean-up. A refusal changed nothing, and says why.
ApiResult<> run_clean_up(const Store& store) {
    auto done = store::clean_up(store);
    // A clean-up the store refused becomes 409 and any other failure becomes 500. Success answers
    // the counts, not the overview.
    if (!done) return std::unexpected(ApiError{done.error().refused ? 409 : 500, done.error().text});
    return json{{"buildsRemoved", done->buildsRemoved}, {"bytesFreed", done->bytesFreed}};
}

// Unlike read_first_line, this also trims newlines, so a title of "  \n" counts as empty.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

ApiResult<> post_news(const Store& store, const Player& admin, const json& body) {
    auto title = string_member(body, "title");
    if (!title) return std::unexpected(title.error());
    auto text = string_member(body, "body");
    if (!text) return std::unexpected(text.error());
    std::string tag = "update";
    if (body.contains("tag")) {
        if (!body["tag"].is_string()) return std::unexpected(bad_request("The tag must be a text."));
        tag = body["tag"].get<std::string>();
    }
    if (trimmed(*title).empty() || trimmed(*text).empty()) {
        return std::unexpected(bad_request("News needs a title and some text."));
    }
    // The checks are on bytes. A title passes up to 480 bytes (120 × 4) and a body up to 16000; a
    // 481-byte title or a 33-byte tag is refused.
    if (title->size() > kMaxTitle * 4 || text->size() > kMaxNewsBody * 4 || tag.size() > 32) {
        return std::unexpected(bad_request("The post is too long."));
    }
    // The post's id is a fresh random token made before the lock is taken. A failure to make one
    // answers 500.
    auto id = random_token(9);
    if (!id) return std::unexpected(ApiError{500, id.error()});
    json news;
    auto saved = store.locked([&]() -> StoreResult<> {
        auto items = store.table("news");
        if (!items) return std::unexpected(items.error());
        // Inserting at the front keeps the list newest first. "by" records the administrator's
        // account name at the time of posting.
        items->insert(items->begin(), json{{"id", *id},
                                           {"title", *title},
                                           {"body", *text},
                                           {"tag", tag},
                                           {"at", now_iso8601()},
                                           {"by", admin.account.value("name", "")}});
        // The whole list, including the new post, is copied out so it can be answered once the
        // lock is released.
        news = *items;
        return store.save_table("news", *items);
    });
    if (!saved) return std::unexpected(store_failure(saved.error()));
    return json{{"news", std::move(news)}};
}

// Follows the same pattern as change_then_overview, but answers the news list. A missing id is
// recorded as a 404 and skips the save.
ApiResult<> delete_news(const Store& store, std::string_view id) {
    json news;
    std::optional<ApiError> refused;
    auto saved = store.locked([&]() -> StoreResult<> {
        auto items = store.table("news");
        if (!items) return std::unexpected(items.error());
        const auto before = items->size();
        items->erase(
            std::remove_if(items->begin(), items->end(), [&](const json& n) { return n.value("id", "") == id; }),
            items->end());
        if (items->size() == before) {
            refused = not_found("There is no such post.");
            return {};
        }
        news = *items;
        return store.save_table("news", *items);
    });
    if (!saved) return std::unexpected(store_failure(saved.error()));
    if (refused) return std::unexpected(*refused);
    return json{{"news", std::move(news)}};
}

using AdminCall = std::function<ApiResult<>(const Player&, const httplib::Request&)>;

httplib::Server::Handler admin_handler(const RouteContext& context, AdminCall call) {
    // Captures context by reference, so the RouteContext must outlive the server. The
    // administrator check runs on every request before the call does.
    return [&context, call = std::move(call)](const httplib::Request& req, httplib::Response& res) {
        auto admin = admin_player(context, req);
        if (!admin) return answer_error(res, admin.error());
        answer(res, call(*admin, req));
    };
}

// The same for a call that takes a JSON object body.
httplib::Server::Handler admin_body_handler(
    const RouteContext& context, std::function<ApiResult<>(const Player&, const httplib::Request&, const json&)> call) {
    // The body is parsed only after the administrator check passes, and a body that is not a JSON
    // object is refused before the call.
    return admin_handler(context, [call = std::move(call)](const Player& admin, const httplib::Request& req) {
        auto body = json_object_body(req);
        if (!body) return ApiResult<>(std::unexpected(body.error()));
        return call(admin, req, *body);
    });
}

// Only an administrator gets to send a body.
BodyGate administrator(const RouteContext& context) {
    // Answers admin_player's error for anyone who is not an administrator, and nothing for an
    // administrator.
    return [&context](const httplib::Request& req) -> std::optional<ApiError> {
        auto admin = admin_player(context, req);
        if (!admin) return admin.error();
        return std::nullopt;
    };
}

}  // namespace

void add_admin_routes(httplib::Server& server, const RouteContext& context) {
    const Store& store = context.store;
    const BodyGate gate = administrator(context);
    // The overview is a GET without the gate; every route that changes something is registered
    // with the gate.
    server.Get("/api/admin/overview",
               admin_handler(context, [&store](const Player&, const httplib::Request&) { return overview(store); }));
    add_post(server, "/api/admin/testers",
             admin_body_handler(context, [&store](const Player&, const httplib::Request&,
                                                  const json& body) { return put_tester(store, body); }),
             gate);
    // The pattern captures a single path segment, so DELETE /api/admin/testers/12345 gives
    // matches[1] = "12345".
    add_delete(server, R"(/api/admin/testers/([^/]+))",
               admin_handler(context,
                             [&store](const Player&, const httplib::Request& req) {
                                 return remove_record(store, "testers", req.matches[1].str(),
                                                      "There is no such tester.");
                             }),
               gate);
    add_post(server, R"(/api/admin/requests/([^/]+)/deny)",
             admin_handler(context,
                           [&store](const Player&, const httplib::Request& req) {
                               return remove_record(store, "requests", req.matches[1].str(),
                                                    "There is no such request.");
                           }),
             gate);
    add_post(server, R"(/api/admin/channels/([^/]+))",
             admin_body_handler(context,
                                [&store](const Player&, const httplib::Request& req, const json& body) {
                                    return move_channel(store, req.matches[1].str(), body);
                                }),
             gate);
    add_post(server, "/api/admin/gc",
             admin_handler(context, [&store](const Player&, const httplib::Request&) { return run_clean_up(store); }),
             gate);
    add_post(server, "/api/admin/news",
             admin_body_handler(context, [&store](const Player& admin, const httplib::Request&,
                                                  const json& body) { return post_news(store, admin, body); }),
             gate);
    add_delete(server, R"(/api/admin/news/([^/]+))",
               admin_handler(context,
                             [&store](const Player&, const httplib::Request& req) {
                                 return delete_news(store, req.matches[1].str());
                             }),
               gate);
}

}  // namespace hy::devserver
