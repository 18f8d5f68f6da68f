// The rejection text of a failed launcher-server call in the commands that may meet a lost sign-in ("library",
// "news", "admin", "refresh_profile", "request_access"): the page strips the "auth:" prefix and shows its sign-in
// view with the rest.
//
// Threads: a pure function; any thread.
#pragma once

#include <string>

#include "hy/client/api.hpp"

namespace hy::app {

// "auth:" followed by the message for an HTTP 401, the message alone otherwise.
inline std::string auth_error_text(const hy::client::ApiError& error) {
    if (error.status == 401) return "auth:" + error.message;
    return error.message;
}

}  // namespace hy::app
