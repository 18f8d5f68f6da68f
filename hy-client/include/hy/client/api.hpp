// The launcher-server client: `ApiClient` (base address, optional session token, the shared HTTP client), how
// every request is formed and sent (`send_json`), and the sentences the player reads when the server cannot be
// reached or answers with an error (`ApiError`, `map_transport_error`).
//
// Threads: an `ApiClient` is a plain value, copied freely; all copies share one thread-safe `HttpClient`. Every
// call blocks its thread until the answer is complete or a time limit passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "hy/client/http.hpp"

namespace hy::client {

// The failure of every launcher-server call: a finished sentence, and the answer's HTTP status (0 when no
// usable answer arrived, or when a 2xx answer did not hold what was expected).
struct ApiError {
    std::string message;
    std::uint16_t status = 0;

    bool operator==(const ApiError&) const = default;
};

// The sentence the player reads.
inline const std::string& api_error_message(const ApiError& error) { return error.message; }

template <class T>
using ApiResult = std::expected<T, ApiError>;

class ApiClient {
public:
    const std::string& baseUrl() const { return baseUrl_; }
    const std::optional<std::string>& token() const { return token_; }
    const std::shared_ptr<HttpClient>& http() const { return http_; }

private:
    friend ApiClient api_client_new(std::string_view base, std::optional<std::string> token, HttpLimits limits);
    std::string baseUrl_;
    std::optional<std::string> token_;
    std::shared_ptr<HttpClient> http_;
};

// Every trailing "/" removed, one at a time.
std::string_view trim_trailing_slashes(std::string_view base);

// The limits are the product's unless a test shortens them.
ApiClient api_client_new(std::string_view base, std::optional<std::string> token, HttpLimits limits = {});

// One request: the method, the path appended to the base as text (it begins with "/"), an optional JSON body,
// an optional time limit and body limit of its own (else the client's request limit and answer limit), and
// whether the answer may come compressed (the body limit then bounds the decoded bytes), and the stop flag that
// ends it early (the transport failure then says it was stopped).
struct ApiRequest {
    std::string method = "GET";
    std::string path;
    std::optional<nlohmann::json> body;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::uint64_t> bodyLimit = std::nullopt;
    bool acceptCompressed = false;
    hy::core::CancelFlag stop = nullptr;
};

// The answer's JSON value (an empty object when the body was empty or not JSON) for a 2xx status, else the
// server's "error" string or "The launcher server answered {}.", else the transport failure's sentence. A 2xx
// answer whose body could not be read in full (it broke off, or passed the body limit) fails with the transport
// failure's sentence: half an answer is not an empty one.
ApiResult<nlohmann::json> send_json(const ApiClient& client, const ApiRequest& request);

ApiError map_transport_error(const TransportError& error);

}  // namespace hy::client
