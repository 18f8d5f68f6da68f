// The launcher's own calls: profile, access request, install report, news, channels, manifests, pieces, and the
// sign-in exchange and sign-out. Every call but the exchange needs a valid session.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "content_coding.hpp"
#include "faults.hpp"
#include "players.hpp"
#include "routes.hpp"

namespace hy::devserver {

namespace {

// size() counts bytes, so the limit is 2000 bytes, not characters.
constexpr std::size_t kMaxNoteLength = 2000;

// Either a session failure or a failure to load the account's player record is passed up as the
// call's error.
ApiResult<Player> signed_in_player(const RouteContext& context, const httplib::Request& req) {
    auto id = context.auth.account_of(req);
    if (!id) return std::unexpected(id.error());
    return load_player(context.store, *id);
}

json profile_answer(const Player& player) { return {{"profile", profile_json(player)}}; }

// Keeps the tester list's copy of the account's names fresh and notes when the player was last seen.
void note_seen(const Store& store, const Player& player) {
    (void)store.locked([&]() -> StoreResult<> {
        // The locked call's result is dropped, so a failure here never fails the call that noted
        // the visit. The table is read, changed and saved inside store.locked as one step.
        auto testers = store.table("testers");
        if (!testers) return std::unexpected(testers.error());
        json* tester = find_record(*testers, player.account.value("discordId", ""));
        // A player not on the tester list leaves the table unchanged.
        if (tester == nullptr) return {};
        // Missing names are stored as empty strings.
        for (const char* key : {"name", "username", "avatar"}) (*tester)[key] = player.account.value(key, "");
        (*tester)["lastSeen"] = now_iso8601();
        return store.save_table("testers", *testers);
    });
}

// Answering the profile also refreshes the tester list's copy of the names.
ApiResult<> me(const RouteContext& context, const httplib::Request& req) {
    auto player = signed_in_player(context, req);
    if (!player) return std::unexpected(player.error());
    note_seen(context.store, *player);
    return profile_answer(*player);
}

ApiResult<> request_access(const RouteContext& context, const httplib::Request& req) {
    auto player = signed_in_player(context, req);
    if (!player) return std::unexpected(player.error());
    auto body = json_object_body(req);
    if (!body) return std::unexpected(body.error());
    auto note = string_member(*body, "note");
    if (!note) return std::unexpected(note.error());
    if (note->size() > kMaxNoteLength) return std::unexpected(bad_request("The note is too long."));
    // The body and note are checked before this test, so even a tester gets 400 for a bad note; a
    // valid tester gets its profile back with nothing recorded.
    if (player->tester) return profile_answer(*player);
    const Store& store = context.store;
    auto saved = store.locked([&]() -> StoreResult<> {
        auto requests = store.table("requests");
        if (!requests) return std::unexpected(requests.error());
        const json& a = player->account;
        json record = {{"discordId", a.value("discordId", "")},
                       {"name", a.value("name", "")},
                       {"username", a.value("username", "")},
                       {"avatar", a.value("avatar", "")},
                       {"at", now_iso8601()},
                       {"note", *note}};
        // One request per account: asking again replaces the note and time of the earlier request.
        if (json* existing = find_record(*requests, a.value("discordId", ""))) {
            *existing = std::move(record);
        } else {
            requests->push_back(std::move(record));
        }
        return store.save_table("requests", *requests);
    });
    if (!saved) return std::unexpected(store_failure(saved.error()));
    // The loaded player is updated in place rather than read again, so the answer shows the
    // request.
    player->requested = true;
    return profile_answer(*player);
}

ApiResult<> report_installed(const RouteContext& context, const httplib::Request& req) {
    auto player = signed_in_player(context, req);
    if (!player) return std::unexpected(player.error());
    auto body = json_object_body(req);
    if (!body) return std::unexpected(body.error());
    auto channel = string_member(*body, "channel");
    if (!channel) return std::unexpected(channel.error());
    auto build = string_member(*body, "build");
    if (!build) return std::unexpected(build.error());
    const Store& store = context.store;
    auto channels = store.table("channels");
    if (!channels) return std::unexpected(store_failure(channels.error()));
    // The channel table is read outside the lock, only to check that the reported channel exists.
    if (find_record(*channels, *channel, "id") == nullptr)
        return std::unexpected(bad_request("There is no such channel."));
    auto saved = store.locked([&]() -> StoreResult<> {
        auto testers = store.table("testers");
        if (!testers) return std::unexpected(testers.error());
        json* tester = find_record(*testers, player->account.value("discordId", ""));
        // A non-tester's report is accepted but recorded nowhere. For a tester, reports are kept
        // per channel, and a later report for the same channel replaces the build and time.
        if (tester == nullptr) return {};
        (*tester)["installed"][*channel] = {{"build", *build}, {"at", now_iso8601()}};
        return store.save_table("testers", *testers);
    });
    if (!saved) return std::unexpected(store_failure(saved.error()));
    return json::object();
}

ApiResult<> news(const RouteContext& context, const httplib::Request& req) {
    // News needs only a valid session, not the player's record.
    if (auto who = context.auth.account_of(req); !who) return std::unexpected(who.error());
    auto items = context.store.table("news");
    if (!items) return std::unexpected(store_failure(items.error()));
    return json{{"news", *items}};
}

json build_summary_or_null(const Store& store, const json& build) {
    // A build that is absent, not a string or not a valid store name, or whose summary file cannot
    // be read, shows as null.
    if (!build.is_string() || !is_store_name(build.get<std::string>())) return nullptr;
    auto summary = read_json_file(store.layout().build_summary(build.get<std::string>()), store.files());
    return summary ? *summary : json(nullptr);
}

ApiResult<> channels(const RouteContext& context, const httplib::Request& req) {
    auto player = signed_in_player(context, req);
    if (!player) return std::unexpected(player.error());
    auto table = context.store.table("channels");
    if (!table) return std::unexpected(store_failure(table.error()));
    json list = json::array();
    for (const json& c : *table) {
        const std::string id = c.value("id", "");
        // A channel without a label shows its id; allowed says whether this player may use the
        // channel.
        list.push_back({{"id", id},
                        {"label", c.value("label", id)},
                        {"build", build_summary_or_null(context.store, c.value("build", json(nullptr)))},
                        {"promotedAt", c.value("promotedAt", json(nullptr))},
                        {"allowed", may_use_channel(*player, id)}});
    }
    return json{{"channels", std::move(list)}};
}

ApiResult<> exchange(const RouteContext& context, const httplib::Request& req) {
    // No session is needed, since this call is how one is obtained.
    auto body = json_object_body(req);
    if (!body) return std::unexpected(body.error());
    auto grant = string_member(*body, "grant");
    if (!grant) return std::unexpected(grant.error());
    auto verifier = string_member(*body, "verifier");
    if (!verifier) return std::unexpected(verifier.error());
    // An absent or non-string device, such as 42, is taken as an empty string.
    const std::string device = body->value("device", json("")).is_string() ? body->value("device", "") : "";
    auto session = context.auth.exchange(*grant, *verifier, device);
    if (!session) return std::unexpected(session.error());
    auto player = load_player(context.store, session->discordId);
    if (!player) return std::unexpected(player.error());
    note_seen(context.store, *player);
    return json{{"token", session->token}, {"profile", profile_json(*player)}};
}

// Streams a file from disk through a per-thread buffer: no allocation and no copy of the whole file per
// request, which is what bounds the server at small pieces. A body given this way is also never compressed by
// the HTTP library on its way out. False when the file cannot be opened.
bool stream_file(const fs::path& path, httplib::Response& res, const char* type = "application/octet-stream") {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // Only a regular file is served, and its size when opened becomes the response's length.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // The descriptor is closed when the library releases the provider, not when this function
    // returns.
    res.set_content_provider(
        static_cast<std::size_t>(info.st_size), type,
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // A 256 KiB buffer per thread, allocated once and reused by every later request on
            // that thread.
            thread_local std::vector<char> buffer(256 * 1024);
            // The library asks for the remaining bytes from the offset it has reached, and each
            // call sends at most 256 KiB, so a 600 KiB file goes out as 256, 256 and 88 KiB. A
            // read of 0 or an error returns false and stops the response.
            const ssize_t got = ::pread(fd, buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(offset));
            return got > 0 && sink.write(buffer.data(), static_cast<std::size_t>(got));
        },
        [fd](bool) { ::close(fd); });
    return true;
}

// The channel's manifest in the best form the request accepts and the store keeps (compressed once, when the
// build was published), else as it is. A fault that rewrites the body gets the same form as bytes in memory.
void manifest(const RouteContext& context, const httplib::Request& req, httplib::Response& res) {
    // Failures are checked in order: session, channel lookup, channel name, access, then build.
    auto player = signed_in_player(context, req);
    if (!player) return answer_error(res, player.error());
    const std::string channel = req.matches[1];
    auto table = context.store.table("channels");
    if (!table) return answer_error(res, store_failure(table.error()));
    const json* entry = find_record(*table, channel, "id");
    // An unknown channel and a listed id that is not a store name both get 404 before any path is
    // formed.
    if (entry == nullptr || !is_store_name(channel)) return answer_error(res, not_found("There is no such channel."));
    const std::string label = entry->value("label", channel);
    if (!may_use_channel(*player, channel)) {
        return answer_error(res, {403, "You do not have access to the " + label + " channel."});
    }
    const ApiError none = not_found("The " + label + " channel has no build yet.");
    if (!entry->value("build", json(nullptr)).is_string()) return answer_error(res, none);
    const fs::path plain = context.store.layout().channel_manifest(channel);
    const std::string accept = req.get_header_value("Accept-Encoding");
    // Vary is set before any body because the choice below depends on Accept-Encoding.
    res.set_header("Vary", "Accept-Encoding");
    // Codings are tried in kManifestCodings order. An accepted coding whose file is missing or
    // unreadable falls through to the next, and finally to the plain file.
    for (const ManifestCoding coding : kManifestCodings) {
        if (!accepts_coding(accept, coding_token(coding))) continue;
        const fs::path form = compressed_form(plain, coding);
        // A fault that rewrites the body needs the bytes in memory, so the file is read whole
        // instead of streamed.
        if (current_fault_rewrites_body()) {
            auto bytes = read_file(form, context.store.files());
            if (!bytes) continue;
            res.set_content(std::move(*bytes), "application/json");
        } else if (!stream_file(form, res, "application/json")) {
            continue;
        }
        res.status = 200;
        // Content-Encoding is set only once a compressed body is in place.
        res.set_header("Content-Encoding", std::string(coding_token(coding)));
        return;
    }
    if (current_fault_rewrites_body()) {
        auto bytes = read_file(plain, context.store.files());
        if (!bytes) return answer_error(res, none);
        res.set_content(std::move(*bytes), "application/json");
    } else if (!stream_file(plain, res, "application/json")) {
        return answer_error(res, none);
    }
    res.status = 200;
}

void chunk(const RouteContext& context, const httplib::Request& req, httplib::Response& res) {
    auto player = signed_in_player(context, req);
    if (!player) return answer_error(res, player.error());
    // Unlike the manifest, a piece needs tester status rather than channel access.
    if (!player->tester) return answer_error(res, {403, "Only testers can download the game."});
    const std::string hash = req.matches[1];
    const ApiError missing = not_found("The server does not have that piece.");
    // The hash is checked as SHA-256 hex before a path is formed from it; a malformed hash gets
    // the same 404 as an absent piece.
    if (!is_sha256_hex(hash)) return answer_error(res, missing);
    const fs::path path = context.store.layout().chunk(hash);
    if (current_fault_rewrites_body()) {
        auto body = read_file(path, context.store.files());
        if (!body) return answer_error(res, missing);
        res.status = 200;
        res.body = std::move(*body);
        res.set_header("Content-Type", "application/octet-stream");
        return;
    }
    if (!stream_file(path, res)) return answer_error(res, missing);
    res.status = 200;
}

using Call = ApiResult<> (*)(const RouteContext&, const httplib::Request&);

httplib::Server::Handler json_handler(const RouteContext& context, Call call) {
    // The context is captured by reference, so it must outlive the server's handlers.
    return [&context, call](const httplib::Request& req, httplib::Response& res) { answer(res, call(context, req)); };
}

// A call with a body that needs a session checks it before the body is read.
BodyGate signed_in(const RouteContext& context) {
    // The gate only checks the session; the handler looks up the account again after the body is
    // read.
    return [&context](const httplib::Request& req) -> std::optional<ApiError> {
        auto who = context.auth.account_of(req);
        if (!who) return who.error();
        return std::nullopt;
    };
}

}  // namespace

void add_player_routes(httplib::Server& server, const RouteContext& context) {
    server.Get("/api/me", json_handler(context, me));
    add_post(server, "/api/access/request", json_handler(context, request_access), signed_in(context));
    add_post(server, "/api/me/installed", json_handler(context, report_installed), signed_in(context));
    server.Get("/api/news", json_handler(context, news));
    server.Get("/api/channels", json_handler(context, channels));
    // The exchange has no gate, since it is the call that makes a session.
    add_post(server, "/api/auth/exchange", json_handler(context, exchange));
    add_post(
        server, "/api/auth/signout",
        json_handler(context, [](const RouteContext& c, const httplib::Request& req) { return c.auth.sign_out(req); }),
        signed_in(context));
    // Each pattern captures one path segment without slashes, which the handler reads as
    // matches[1].
    server.Get(R"(/api/manifest/([^/]+))",
               [&context](const httplib::Request& req, httplib::Response& res) { manifest(context, req, res); });
    server.Get(R"(/api/chunks/([^/]+))",
               [&context](const httplib::Request& req, httplib::Response& res) { chunk(context, req, res); });
}

}  // namespace hy::devserver
