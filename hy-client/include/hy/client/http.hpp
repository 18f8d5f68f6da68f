// The one blocking HTTP client of the process, over libcurl: fixed settings (User-Agent, connect and request
// time limits, no redirects followed, http and https only), an optional bearer token that never appears in any
// text this client produces, and a pool of connections kept alive between requests. Every `ApiClient` copy and
// every piece source share one `HttpClient` through a shared pointer.
//
// Threads: `perform` may be called by any number of threads at once; each call uses a transfer handle of its
// own, taken from a pool that keeps the handles' live connections for the next request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hy::client {

inline constexpr std::string_view kUserAgent = "HalcyraLauncher/0.1.0";

// The time limits. The defaults are the product's; tests pass shorter ones.
struct HttpLimits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds request{60'000};
    std::chrono::milliseconds longRequest{120'000};  // manifests and pieces
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::optional<std::string> bearer;                 // the token; sent as "Authorization: Bearer {token}"
    std::optional<std::string> jsonBody;               // sent with the JSON content type
    std::optional<std::chrono::milliseconds> timeout;  // replaces the client's request limit
};

// A failure of the transfer itself, as the HTTP client words it.
struct TransportError {
    enum class Kind { TimedOut, ConnectFailed, Other };
    Kind kind = Kind::Other;
    std::string description;
};

// What one request came to. `status` is 0 when no complete answer head arrived; then `error` says why. With a
// status, `error` set means that the body could not be read in full.
struct HttpOutcome {
    std::uint16_t status = 0;
    std::optional<TransportError> error;
};

// Receives the answer body as it arrives.
using BodySink = std::function<void(const char* data, std::size_t size)>;

class HttpClient {
public:
    explicit HttpClient(HttpLimits limits = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpLimits& limits() const { return limits_; }

    HttpOutcome perform(const HttpRequest& request, const BodySink& body);

private:
    void* acquire();
    void release(void* handle);

    HttpLimits limits_;
    std::mutex mutex_;
    std::vector<void*> idle_;  // guarded by mutex_; transfer handles with their kept-alive connections
};

}  // namespace hy::client
