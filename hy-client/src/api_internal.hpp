// The request machinery shared by `send_json`, the record-reading endpoints and the manifest download: an
// answer as status plus raw body text, and the wording of a non-2xx answer.
//
// Threads: pure functions over the shared HTTP client; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hy/client/api.hpp"

namespace hy::client::detail {

struct RawAnswer {
    std::uint16_t status = 0;
    std::string body;
    std::optional<TransportError> bodyError;  // set when the body could not be read in full
};

// Fails only when no answer head arrived (worded by `map_transport_error`).
ApiResult<RawAnswer> send_raw(const ApiClient& client, const ApiRequest& request);

// The body's JSON value; an empty object for an unreadable, empty or non-JSON body.
nlohmann::json json_or_empty(const RawAnswer& answer);

// A non-2xx answer: the body's "error" string as it stands, else "The launcher server answered {}.".
ApiError status_error(const RawAnswer& answer);

inline bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// A 2xx answer's body text for a strict record reader: "{}" stands for a body that is not JSON; a body that
// could not be read in full fails with the transport failure's sentence.
ApiResult<std::string> send_for_record(const ApiClient& client, const ApiRequest& request);

}  // namespace hy::client::detail
