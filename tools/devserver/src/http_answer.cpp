/*
 * Implements the JSON answers and the request helpers. with_body wraps a handler so that the gate
 * runs before any body byte is read. Only when the exchange records a declared body does it copy
 * up to kMaxRequestBody bytes into a copy of the request and mark the body read, which is what
 * lets the connection stay open.
 */
#include "http_answer.hpp"

#include "exchange.hpp"

namespace hy::devserver {

ApiError store_failure(const std::string& text) { return {500, "The server's store failed: " + text}; }

void answer_json(httplib::Response& res, const json& value, int status) {
    res.status = status;
    // A sentence may quote what the request sent; bytes of it that are not UTF-8 must not turn the answer into a
    // failure of its own.
    res.set_content(value.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void answer_error(httplib::Response& res, const ApiError& error) {
    answer_json(res, json{{"error", error.message}}, error.status);
}

void answer(httplib::Response& res, const ApiResult<>& result) {
    if (result) {
        answer_json(res, *result);
    } else {
        answer_error(res, result.error());
    }
}

namespace {

httplib::Server::HandlerWithContentReader with_body(httplib::Server::Handler handler, BodyGate gate) {
    return [handler = std::move(handler), gate = std::move(gate)](const httplib::Request& req, httplib::Response& res,
                                                                  const httplib::ContentReader& content) {
        if (gate) {
            // A refusal answers before the content reader is used, so a declared body stays unread
            // and the exchange will not keep the connection open.
            if (auto refused = gate(req)) return answer_error(res, *refused);
        }
        Exchange& exchange = current_exchange();
        httplib::Request with_body = req;  // its matches still point into `req`, which outlives this call
        if (exchange.hasBody) {
            bool too_large = false;
            const bool whole = content([&](const char* data, std::size_t size) {
                // The subtraction keeps the running total from overflowing, e.g. with 1048576
                // allowed and 1048000 held, a 600-byte chunk is refused.
                too_large = size > kMaxRequestBody - with_body.body.size();
                if (!too_large) with_body.body.append(data, size);
                return !too_large;
            });
            if (!whole) {
                return answer_error(res,
                                    too_large ? request_too_large() : bad_request("The request's body broke off."));
            }
            // Only a body read to its end counts toward keeping the connection open.
            exchange.bodyRead = true;
        }
        handler(with_body, res);
    };
}

}  // namespace

ApiError request_too_large() { return {413, "The request is too large."}; }

void add_post(httplib::Server& server, const std::string& pattern, httplib::Server::Handler handler, BodyGate gate) {
    server.Post(pattern, with_body(std::move(handler), std::move(gate)));
}

void add_delete(httplib::Server& server, const std::string& pattern, httplib::Server::Handler handler, BodyGate gate) {
    server.Delete(pattern, with_body(std::move(handler), std::move(gate)));
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view kPrefix = "Bearer ";
    // The prefix is case-sensitive, and "Bearer " with nothing after it gives none.
    if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
    return header.substr(kPrefix.size());
}

ApiResult<> json_object_body(const httplib::Request& req) {
    // Parses without throwing; malformed text becomes a discarded value and is refused like any
    // non-object.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::unexpected(bad_request("The request needs a JSON object."));
    return body;
}

ApiResult<std::string> string_member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    // A member of another type gets the same 400 as a missing one.
    if (it == object.end() || !it->is_string()) {
        return std::unexpected(bad_request("The request needs the text \"" + std::string(key) + "\"."));
    }
    return it->get<std::string>();
}

}  // namespace hy::devserver
