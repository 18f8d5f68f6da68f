// The one blocking HTTP client of the process, over libcurl: fixed settings (User-Agent, connect and request
// time limits, no redirects followed, http and https only), an optional bearer token that never appears in any
// text this client produces, a bound on every answer's body, and a pool of connections kept alive between
// requests. Every `ApiClient` copy and every piece source share one `HttpClient` through a shared pointer.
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

// The time limits and the largest bodies the launcher reads. The defaults are the product's; tests pass smaller
// ones.
struct HttpLimits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds request{60'000};
    std::chrono::milliseconds longRequest{120'000};  // manifests and pieces
    std::uint64_t answerBytes = 4ull << 20;          // every answer but a manifest's fits a record far smaller
    std::uint64_t manifestBytes = 64ull << 20;       // a build of 200,000 pieces takes about 20 MiB
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::optional<std::string> bearer;                 // the token; sent as "Authorization: Bearer {token}"
    std::optional<std::string> jsonBody;               // sent with the JSON content type
    std::optional<std::chrono::milliseconds> timeout;  // replaces the client's request limit
    // The body may hold at most this many bytes: receiving stops at the first byte past it, which the body sink
    // still gets (so the answer it holds is visibly too long), and the outcome says `TooLarge`.
    std::uint64_t bodyLimit = UINT64_MAX;
};

// A failure of the transfer itself, as the HTTP client words it.
struct TransportError {
    enum class Kind {
        TimedOut,
        ConnectFailed,  // no connection: the name did not resolve, or nobody answered
        Tls,            // the secure connection could not be made (a certificate, a handshake)
        Refused,        // the request was never sent: an address that does not parse, a token that would break
                        // the header; sending it again cannot help
        TooLarge,       // the body passed the request's limit
        Other,
    };
    Kind kind = Kind::Other;
    std::string description;
};

// What one request came to. `status` is 0 when no complete answer head arrived; then `error` says why. With a
// status, `error` set means that the body could not be read in full.
struct HttpOutcome {
    std::uint16_t status = 0;
    std::optional<TransportError> error;
};

// Receives the answer body as it arrives. It may throw (a full memory): the transfer then ends as a failure.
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
    struct ReturnToPool {
        HttpClient* owner;
        void operator()(void* handle) const { owner->release(handle); }
    };
    using Lease = std::unique_ptr<void, ReturnToPool>;
    Lease acquire();
    void release(void* handle);

    HttpLimits limits_;
    std::mutex mutex_;
    std::vector<void*> idle_;  // guarded by mutex_; transfer handles with their kept-alive connections
};

}  // namespace hy::client
