// The piece source over the launcher server: one GET of "/api/chunks/{hash}" per attempt, five attempts with
// waits of 0.8, 1.6, 3.2 and 6.4 s between them, a lost sign-in, a missing piece and a request that cannot be sent
// reported at once, and every attempt charged its full stored size to the process's one bandwidth limiter. An
// answer is received only up to one byte past the piece's stored size: longer than the manifest says, it is
// given as it is and fails the engine's check like any other wrong answer. A transfer that moves fewer bytes
// than the HTTP client's floor counts as a dropped connection and is tried again like one.
//
// Threads: one source per job, called by all of the job's workers at once; it holds nothing that changes. Its
// waits hold the calling worker's thread on the clock and end at once when the job's stop is requested; the stop
// also ends a transfer in flight, in the middle of its body, within a fraction of a second.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hy/client/http.hpp"
#include "hy/client/rate_limiter.hpp"
#include "hy/core/clock.hpp"
#include "hy/core/job.hpp"

namespace hy::client {

class HttpChunkSource final : public hy::core::ChunkSource {
public:
    HttpChunkSource(std::shared_ptr<HttpClient> client, std::string_view base, std::string token,
                    std::shared_ptr<RateLimiter> limiter, hy::core::CancelFlag stop,
                    hy::core::Clock& clock = hy::core::real_clock());

    // The bytes exactly as the server sent them (at most storedSize + 1 of them), or the failure after the
    // attempts the rules allow.
    std::expected<void, hy::core::FetchError> fetch(std::string_view hash, std::uint64_t storedSize,
                                                    std::vector<std::byte>& out) override;

    const std::string& baseUrl() const { return baseUrl_; }

private:
    std::string baseUrl_;
    std::string token_;
    std::shared_ptr<HttpClient> client_;
    std::shared_ptr<RateLimiter> limiter_;
    hy::core::CancelFlag stop_;
    hy::core::Clock& clock_;
};

inline HttpChunkSource chunk_source_new(std::shared_ptr<HttpClient> client, std::string_view base, std::string token,
                                        std::shared_ptr<RateLimiter> limiter, hy::core::CancelFlag stop) {
    return HttpChunkSource(std::move(client), base, std::move(token), std::move(limiter), std::move(stop));
}

// The sentence of a piece that failed five times, with the last reason.
std::string download_failed_text(std::string_view reason);

}  // namespace hy::client
