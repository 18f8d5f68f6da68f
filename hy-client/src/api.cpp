#include "hy/client/api.hpp"

#include "api_internal.hpp"

namespace hy::client {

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
            return {"The launcher server took too long to answer. Check your connection and try again.", 0};
        case TransportError::Kind::ConnectFailed:
            return {"Could not reach the launcher server. Check your connection and try again.", 0};
        case TransportError::Kind::Other: break;
    }
    return {"The launcher server could not be reached: " + error.description, 0};
}

ApiResult<nlohmann::json> send_json(const ApiClient& client, const ApiRequest& request) {
    auto answer = detail::send_raw(client, request);
    if (!answer) return std::unexpected(answer.error());
    if (!detail::is_success(answer->status)) return std::unexpected(detail::status_error(*answer));
    return detail::json_or_empty(*answer);
}

namespace detail {

ApiResult<RawAnswer> send_raw(const ApiClient& client, const ApiRequest& request) {
    HttpRequest http;
    http.method = request.method;
    http.url = client.baseUrl() + request.path;
    http.bearer = client.token();
    if (request.body) http.jsonBody = request.body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    http.timeout = request.timeout;

    RawAnswer answer;
    const HttpOutcome outcome =
        client.http()->perform(http, [&](const char* data, std::size_t size) { answer.body.append(data, size); });
    if (outcome.status == 0) {
        return std::unexpected(
            map_transport_error(outcome.error.value_or(TransportError{TransportError::Kind::Other, "no answer"})));
    }
    answer.status = outcome.status;
    answer.bodyError = outcome.error;
    return answer;
}

nlohmann::json json_or_empty(const RawAnswer& answer) {
    if (answer.bodyError) return nlohmann::json::object();
    nlohmann::json value = nlohmann::json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return nlohmann::json::object();
    return value;
}

ApiError status_error(const RawAnswer& answer) {
    const nlohmann::json value = json_or_empty(answer);
    if (value.is_object()) {
        if (auto it = value.find("error"); it != value.end() && it->is_string())
            return {it->get<std::string>(), answer.status};
    }
    return {"The launcher server answered " + std::to_string(answer.status) + ".", answer.status};
}

ApiResult<std::string> send_for_record(const ApiClient& client, const ApiRequest& request) {
    auto answer = send_raw(client, request);
    if (!answer) return std::unexpected(answer.error());
    if (!is_success(answer->status)) return std::unexpected(status_error(*answer));
    if (answer->bodyError || !nlohmann::json::accept(answer->body)) return std::string("{}");
    return std::move(answer->body);
}

}  // namespace detail
}  // namespace hy::client
