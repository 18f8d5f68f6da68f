// How every handler answers: a JSON value with 200, or an `ApiError` — an HTTP status with the sentence that
// the launcher shows, sent as {"error": sentence}. Also the small request helpers every handler needs.
//
// Threads: pure functions on one request and its response; any handler thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace hy::devserver {

using json = nlohmann::json;

struct ApiError {
    int status = 500;
    std::string message;
};

template <class T = json>
using ApiResult = std::expected<T, ApiError>;

inline ApiError bad_request(std::string message) { return {400, std::move(message)}; }
inline ApiError not_found(std::string message) { return {404, std::move(message)}; }
ApiError store_failure(const std::string& text);  // 500 with the store's sentence
ApiError request_too_large();                     // 413

void answer_json(httplib::Response& res, const json& value, int status = 200);
void answer_error(httplib::Response& res, const ApiError& error);
void answer(httplib::Response& res, const ApiResult<>& result);

// What a call checks before a byte of its body is read (the session, the administrator): an error ends the call
// there, so a caller without the right never gets to send a body the server reads.
using BodyGate = std::function<std::optional<ApiError>(const httplib::Request&)>;

// Registers a handler for a POST or a DELETE: the gate runs first, then the body is read into the request's body
// (an empty one when the request declares none, which HTTP/1.1 allows and the library alone refuses): at most
// kMaxRequestBody bytes (413 beyond), chunked or not. A body that is not read to its end closes the connection
// after the answer.
void add_post(httplib::Server& server, const std::string& pattern, httplib::Server::Handler handler,
              BodyGate gate = {});
void add_delete(httplib::Server& server, const std::string& pattern, httplib::Server::Handler handler,
                BodyGate gate = {});

// The token of an "Authorization: Bearer <token>" header; none without one (an empty token is none).
std::optional<std::string> bearer_token(const httplib::Request& req);

// The request body as a JSON object; a 400 for anything else.
ApiResult<> json_object_body(const httplib::Request& req);

// A member that must be a string; a 400 naming the key otherwise.
ApiResult<std::string> string_member(const json& object, std::string_view key);

}  // namespace hy::devserver
