/*
 * Sends every launcher-server request through the shared HTTP client and turns what comes back
 * into a JSON value, a record's body text or one finished sentence. `send_raw` builds the HTTP
 * request from the client's base, token and limits and collects the body; it fails only when no
 * status arrived. `send_json` and `send_for_record` then check, in this order, the status, a body
 * that broke off, and whether the body is JSON. Every transport failure reaches the player through
 * `map_transport_error`.
 */
#include "hy/client/api.hpp"

#include <set>
#include <vector>

#include "api_internal.hpp"
#include "hy/core/record_reader.hpp"

namespace hy::client {
namespace {

struct ErrorAnswer {
    std::optional<std::string> error;
};

// Reads an error answer as an object only; any other shape leaves `status_error` with its generic
// sentence.
constexpr hy::core::RecordTable<ErrorAnswer, 1> kErrorAnswer{
    "the answer", {{{"error", false, hy::core::read_member<&ErrorAnswer::error>}}}, hy::core::RecordForm::ObjectOnly};

// A free JSON value, or none when the text is not one. A key given twice in any object makes it none too: the
// value this launcher would see could differ from the one another reader of the same text sees.
std::optional<nlohmann::json> parse_free_value(std::string_view text) {
    // One key set per object still open, so a key repeated in a nested object is not confused with
    // its parent's: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    std::vector<std::set<std::string, std::less<>>> open;  // the keys of every object being parsed
    bool duplicate = false;
    auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            open.emplace_back();
        } else if (event == Event::object_end) {
            open.pop_back();
        } else if (event == Event::key && !open.empty()) {
            if (!open.back().insert(parsed.get<std::string>()).second) duplicate = true;
        }
        // Returning true keeps every parsed value; the duplicate is only recorded in the flag.
        return true;
    };
    // With exceptions off, malformed text yields a discarded value instead of throwing.
    nlohmann::json value = nlohmann::json::parse(text, watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || duplicate) return std::nullopt;
    return value;
}

}  // namespace

std::string_view trim_trailing_slashes(std::string_view base) {
    while (base.ends_with('/')) base.remove_suffix(1);
    return base;
}

ApiClient api_client_new(std::string_view base, std::optional<std::string> token, HttpLimits limits) {
    ApiClient client;
    client.baseUrl_ = std::string(trim_trailing_slashes(base));
    client.token_ = std::move(token);
    client.http_ = std::make_shared<HttpClient>(limits);
    return client;
}

ApiError map_transport_error(const TransportError& error) {
    switch (error.kind) {
        case TransportError::Kind::TimedOut:
        // A transfer dropped below the byte floor reads to the player like a time limit.
        case TransportError::Kind::Stalled:
            return {"The launcher server took too long to answer. Check your connection and try again.", 0};
        case TransportError::Kind::ConnectFailed:
            return {"Could not reach the launcher server. Check your connection and try again.", 0};
        case TransportError::Kind::TooLarge:
            return {"The launcher server's answer could not be read: " + error.description + ".", 0};
        case TransportError::Kind::Tls:
        case TransportError::Kind::Refused:
        case TransportError::Kind::Stopped:
        // These kinds share the generic sentence, which carries the client's own description.
        case TransportError::Kind::Other: break;
    }
    return {"The launcher server could not be reached: " + error.description, 0};
}

ApiResult<nlohmann::json> send_json(const ApiClient& client, const ApiRequest& request) {
    auto answer = detail::send_raw(client, request);
    if (!answer) return std::unexpected(answer.error());
    // The status is checked before the body error, so a non-2xx answer keeps its status even when
    // its body broke off.
    if (!detail::is_success(answer->status)) return std::unexpected(detail::status_error(*answer));
    if (answer->bodyError) return std::unexpected(map_transport_error(*answer->bodyError));
    return detail::json_or_empty(*answer);
}

namespace detail {

ApiResult<RawAnswer> send_raw(const ApiClient& client, const ApiRequest& request) {
    HttpRequest http;
    http.method = request.method;
    http.url = client.baseUrl() + request.path;
    http.bearer = client.token();
    // Invalid UTF-8 in a string is replaced rather than making `dump` throw.
    if (request.body) http.jsonBody = request.body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    http.timeout = request.timeout;
    // A request without its own limit is bounded by the client's answer limit (4 MiB by default).
    http.bodyLimit = request.bodyLimit.value_or(client.http()->limits().answerBytes);
    http.acceptCompressed = request.acceptCompressed;
    http.stop = request.stop;

    RawAnswer answer;
    const HttpOutcome outcome =
        client.http()->perform(http, [&](const char* data, std::size_t size) { answer.body.append(data, size); });
    // Status 0 means no answer head arrived; a missing error still gets a kind, so the player
    // always gets a sentence.
    if (outcome.status == 0) {
        return std::unexpected(
            map_transport_error(outcome.error.value_or(TransportError{TransportError::Kind::Other, "no answer"})));
    }
    answer.status = outcome.status;
    // A status with a partly read body is returned as an answer, and each caller decides what the
    // broken body means.
    answer.bodyError = outcome.error;
    return answer;
}

nlohmann::json json_or_empty(const RawAnswer& answer) {
    // A body that broke off is never parsed: half a JSON text could still parse as a smaller
    // value.
    if (answer.bodyError) return nlohmann::json::object();
    return parse_free_value(answer.body).value_or(nlohmann::json::object());
}

ApiError status_error(const RawAnswer& answer) {
    if (!answer.bodyError) {
        if (auto read = hy::core::record_from_json(answer.body, kErrorAnswer); read && read->error)
            return {std::move(*read->error), answer.status};
    }
    return {"The launcher server answered " + std::to_string(answer.status) + ".", answer.status};
}

ApiResult<std::string> send_for_record(const ApiClient& client, const ApiRequest& request) {
    auto answer = send_raw(client, request);
    if (!answer) return std::unexpected(answer.error());
    if (!is_success(answer->status)) return std::unexpected(status_error(*answer));
    if (answer->bodyError) return std::unexpected(map_transport_error(*answer->bodyError));
    // `accept` only checks validity; a non-JSON 2xx body becomes "{}" so the strict record reader
    // sees an empty object.
    if (!nlohmann::json::accept(answer->body)) return std::string("{}");
    return std::move(answer->body);
}

}  // namespace detail
}  // namespace hy::client
