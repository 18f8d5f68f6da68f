#include "http_answer.hpp"

namespace hy::devserver {

ApiError store_failure(const std::string& text) { return {500, "The server's store failed: " + text}; }

void answer_json(httplib::Response& res, const json& value, int status) {
    res.status = status;
    res.set_content(value.dump(), "application/json");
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

void add_post(httplib::Server& server, const std::string& pattern, httplib::Server::Handler handler) {
    server.Post(pattern, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                       const httplib::ContentReader& content) {
        httplib::Request with_body = req;  // its matches still point into `req`, which outlives this call
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
            content([&](const char* data, std::size_t size) {
                with_body.body.append(data, size);
                return true;
            });
        }
        handler(with_body, res);
    });
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view kPrefix = "Bearer ";
    if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
    return header.substr(kPrefix.size());
}

ApiResult<> json_object_body(const httplib::Request& req) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::unexpected(bad_request("The request needs a JSON object."));
    return body;
}

ApiResult<std::string> string_member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::unexpected(bad_request("The request needs the text \"" + std::string(key) + "\"."));
    }
    return it->get<std::string>();
}

}  // namespace hy::devserver
