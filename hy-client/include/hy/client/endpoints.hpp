// Every call the launcher makes to the launcher server's "/api/" through an `ApiClient`: the profile, access
// requests, install reports, news, channels, the sign-in grant exchange, manifests, the administrator
// pass-through and sign-out. Each call reads its answer strictly into the server's records or fails with one
// `ApiError`.
//
// Threads: every call blocks its thread (never the window's); any number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hy/client/api.hpp"
#include "hy/client/records.hpp"
#include "hy/core/manifest.hpp"

namespace hy::client {

ApiResult<Profile> get_me(const ApiClient& client);
ApiResult<Profile> api_request_access(const ApiClient& client, std::string_view note);
// Any 2xx answer, whatever its body.
ApiResult<void> report_installed(const ApiClient& client, std::string_view channel, std::string_view build);
ApiResult<std::vector<NewsItem>> get_news(const ApiClient& client);
// In the server's order.
ApiResult<std::vector<ChannelInfo>> get_channels(const ApiClient& client);
// The session token and the profile.
ApiResult<std::pair<std::string, Profile>> exchange_grant(const ApiClient& client, std::string_view grant,
                                                          std::string_view verifier, std::string_view device);
// Only a 200 answer counts; the manifest is read, not validated. The answer may come compressed (zstd or gzip).
// `stop` ends the wait for it at once: a job's stop reaches the request, whose own time limit is minutes.
ApiResult<hy::core::Manifest> get_manifest(const ApiClient& client, std::string_view channel,
                                           hy::core::CancelFlag stop = nullptr);
// Any HTTP method token as it stands; the path is appended to the base as it stands.
ApiResult<nlohmann::json> admin_request(const ApiClient& client, std::string_view method, std::string_view path,
                                        const std::optional<nlohmann::json>& body);
ApiResult<void> api_sign_out(const ApiClient& client);

// True for a non-empty HTTP method token (RFC 9110 "tchar"s only).
bool is_method_token(std::string_view method);

}  // namespace hy::client
