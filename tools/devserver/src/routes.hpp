// The groups of handlers the server registers, each in its own file, and what they share.
//
// Threads: handlers run on the HTTP server's worker threads, several at once; the context is read-only.
#pragma once

#include <optional>
#include <string>

#include <httplib.h>

#include "auth.hpp"
#include "store_names.hpp"

namespace hy::devserver {

struct RouteContext {
    const Store& store;
    Auth auth;
    std::optional<std::string> autoApprove;  // account id that /auth/start approves without asking
};

void add_player_routes(httplib::Server& server, const RouteContext& context);  // /api/... of the launcher
void add_admin_routes(httplib::Server& server, const RouteContext& context);   // /api/admin/...
void add_signin_pages(httplib::Server& server, const RouteContext& context);   // /auth/start, /auth/done

}  // namespace hy::devserver
