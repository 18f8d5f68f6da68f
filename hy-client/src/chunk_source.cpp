#include "hy/client/chunk_source.hpp"

#include <algorithm>
#include <chrono>

#include "hy/client/api.hpp"

namespace hy::client {
namespace {

using hy::core::FetchError;

// A manifest could announce any stored size; reserving beyond this lets the buffer grow as bytes arrive.
constexpr std::uint64_t kMaxReserve = 64ull << 20;
constexpr int kAttempts = 5;

// Why an attempt got no answer, in the words of the sentence that ends the fifth.
std::string attempt_failure(const TransportError& error) {
    switch (error.kind) {
        case TransportError::Kind::TimedOut: return "the download timed out";
        case TransportError::Kind::ConnectFailed: return "the launcher server could not be reached";
        case TransportError::Kind::Tls:
            return "the secure connection to the launcher server failed (" + error.description + ")";
        default: return "the connection dropped";  // a peer that trickles under the floor included
    }
}

}  // namespace

std::string download_failed_text(std::string_view reason) {
    return "Downloading stopped because " + std::string(reason) +
           ". Check your connection and press the button again to pick up where it left off.";
}

HttpChunkSource::HttpChunkSource(std::shared_ptr<HttpClient> client, std::string_view base, std::string token,
                                 std::shared_ptr<RateLimiter> limiter, hy::core::CancelFlag stop,
                                 hy::core::Clock& clock)
    : baseUrl_(trim_trailing_slashes(base)),
      token_(std::move(token)),
      client_(std::move(client)),
      limiter_(std::move(limiter)),
      stop_(std::move(stop)),
      clock_(clock) {}

std::expected<void, FetchError> HttpChunkSource::fetch(std::string_view hash, std::uint64_t storedSize,
                                                       std::vector<std::byte>& out) {
    using namespace std::chrono;
    HttpRequest request;
    request.url = baseUrl_ + "/api/chunks/" + std::string(hash);
    request.bearer = token_;
    request.timeout = client_->limits().longRequest;
    request.bodyLimit = storedSize;
    request.stop = stop_;
    request.dropBelowFloor = true;
    std::string lastReason;

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (is_set(stop_)) return std::unexpected(FetchError{FetchError::Failed{"Stopped"}});
        if (attempt >= 1) clock_.wait_for(milliseconds(400) * (1 << attempt), hy::core::stop_token_of(stop_));
        if (limiter_) limiter_->take(storedSize, stop_);
        // A stop that ended the back-off or the limiter's wait ends the fetch here: a request sent now would only
        // be abandoned at once.
        if (is_set(stop_)) return std::unexpected(FetchError{FetchError::Failed{"Stopped"}});

        out.clear();
        out.reserve(static_cast<std::size_t>(std::min(storedSize, kMaxReserve)));
        const HttpOutcome outcome = client_->perform(request, [&out](const char* data, std::size_t size) {
            const auto* bytes = reinterpret_cast<const std::byte*>(data);
            out.insert(out.end(), bytes, bytes + size);
        });

        // A stop ends the transfer in the middle of a body too, and a piece cut short is worth nothing.
        if (outcome.error && outcome.error->kind == TransportError::Kind::Stopped)
            return std::unexpected(FetchError{FetchError::Failed{"Stopped"}});
        if (outcome.status == 0) {
            const TransportError error = outcome.error.value_or(TransportError{});
            // A request that could not be sent fails the same way every time, as it does for the API client.
            if (error.kind == TransportError::Kind::Refused)
                return std::unexpected(FetchError{FetchError::Failed{map_transport_error(error).message}});
            lastReason = attempt_failure(error);
            continue;
        }
        switch (outcome.status) {
            case 200:
                // Longer than its stored size: the engine finds it wrong and asks again.
                if (!outcome.error || outcome.error->kind == TransportError::Kind::TooLarge) return {};
                lastReason = "the connection dropped mid-download";
                continue;
            case 401:
            case 403: return std::unexpected(FetchError{FetchError::SignInExpired{}});
            case 404: return std::unexpected(FetchError{FetchError::MissingChunk{}});
            default: lastReason = "the server answered " + std::to_string(outcome.status); continue;
        }
    }
    out.clear();
    return std::unexpected(FetchError{FetchError::Failed{download_failed_text(lastReason)}});
}

}  // namespace hy::client
