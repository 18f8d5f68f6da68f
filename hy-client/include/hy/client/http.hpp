// The one blocking HTTP client of the process, over libcurl: fixed settings (User-Agent, connect and request
// time limits, no redirects followed, http and https only), an optional bearer token that never appears in any
// text this client produces, a bound on every answer's body (on the decoded bytes where the answer may come
// compressed), and a pool of connections kept alive between requests. A request may carry a stop flag, whose
// stop ends it at once however slowly the peer sends, and may ask to be dropped when it moves less than a floor
// of bytes per second for a while. Every `ApiClient` copy and every piece source share one
// `HttpClient` through a shared pointer.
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

#include "hy/core/job.hpp"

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
    // A transfer that asks for it is dropped when it moves fewer than floorBytesPerSecond over any span of
    // floorWindow: a peer that trickles would otherwise hold it until the request limit.
    std::uint64_t floorBytesPerSecond = 1024;
    std::chrono::milliseconds floorWindow{30'000};
    // The longest a transfer waits on a silent connection before it looks at its floor again. A stop does not
    // wait for it: setting the stop flag wakes the transfer at once.
    std::chrono::milliseconds pollStep{100};

    bool operator==(const HttpLimits&) const = default;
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
    // The answer may come compressed (zstd, else gzip, as far as this libcurl decodes them); the body sink and
    // the body limit see the decoded bytes.
    bool acceptCompressed = false;
    // Set: the transfer ends as `Stopped`, even in the middle of a body.
    hy::core::CancelFlag stop = nullptr;
    // Moving fewer bytes than the client's floor ends the transfer as `Stalled`.
    bool dropBelowFloor = false;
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
        Stopped,        // the request's stop flag was set
        Stalled,        // fewer bytes moved than the client's floor allows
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
    // A transfer handle and the multi handle that drives it, which keeps the handle's live connections.
    struct Handles {
        void* easy = nullptr;
        void* multi = nullptr;
    };
    struct ReturnToPool {
        HttpClient* owner;
        void operator()(Handles* handles) const { owner->release(handles); }
    };
    using Lease = std::unique_ptr<Handles, ReturnToPool>;
    Lease acquire();
    void release(Handles* handles);

    HttpLimits limits_;
    std::mutex mutex_;
    std::vector<Handles*> idle_;  // guarded by mutex_; handles with their kept-alive connections
};

}  // namespace hy::client
