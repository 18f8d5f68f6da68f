/*
 * Extends the HTTP library's server so a request's body framing is judged from its head before any
 * body byte is read. The socket loop resets the exchange from current_exchange() before each
 * request. process_request then runs the pre-routing handler (check_body, then the before-routing
 * hook), the route, and the post-routing handler. The post-routing handler settles the exchange's
 * close flag, which the loop reads through keep_open() to decide whether to serve the next request
 * or to drain and close.
 */
#include "http_server.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <optional>

#include "connection_threads.hpp"
#include "exchange.hpp"
#include "http_answer.hpp"

namespace hy::devserver {

namespace {

bool may_carry_body(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// Checks a request's body framing from its head alone and notes in the exchange whether a body follows.
std::optional<ApiError> check_body(const httplib::Request& req, Exchange& exchange) {
    const ApiError unreadable = bad_request("The request's body cannot be read.");
    // Repeated headers count once per value, so two Content-Length headers give lengths 2 and the
    // request is refused.
    const std::size_t codings = req.get_header_value_count("Transfer-Encoding");
    const std::size_t lengths = req.get_header_value_count("Content-Length");
    if (codings > 0) {
        // Anything but "chunked" alone would make the library read until the peer closes.
        if (lengths > 0 || codings > 1 ||
            ::strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") != 0) {
            return unreadable;
        }
        exchange.hasBody = true;
    } else if (lengths > 0) {
        const std::string text = req.get_header_value("Content-Length");
        std::uint64_t length = 0;
        // The whole value must be digits: "12abc" stops at 'a', " 12" and "-1" fail to parse, and
        // a number past 64 bits gives an error, and each of these is answered 400.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (lengths > 1 || text.empty() || error != std::errc() || end != text.data() + text.size()) return unreadable;
        if (length > kMaxRequestBody) return request_too_large();
        // "Content-Length: 0" counts as no body, so a GET carrying it is accepted.
        exchange.hasBody = length > 0;
    }
    if (exchange.hasBody && !may_carry_body(req.method)) return bad_request("This request cannot carry a body.");
    return std::nullopt;
}

}  // namespace

HttpServer::HttpServer(const ConnectionLimits& limits, std::size_t max_threads) : limits_(limits) {
    new_task_queue = [max_threads] { return new ConnectionThreads(max_threads); };
    // The keep-alive setter takes whole seconds, so an idle limit of 1500 ms becomes 1 s.
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count());
    set_read_timeout(limits.read);
    set_write_timeout(limits.write);
    set_payload_max_length(kMaxRequestBody);
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        Exchange& exchange = current_exchange();
        exchange.routed = true;
        if (auto refused = check_body(req, exchange)) {
            // The refused body stays unread, so the connection cannot carry another request.
            exchange.close = true;
            answer_error(res, *refused);
            return HandlerResponse::Handled;
        }
        return before_routing_ ? before_routing_(req, res) : HandlerResponse::Unhandled;
    });
    // The after-routing hook runs before the checks below, so a Connection: close that it sets
    // ends the connection too.
    set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (after_routing_) after_routing_(req, res);
        Exchange& exchange = current_exchange();
        if (res.get_header_value("Connection") == "close") exchange.close = true;
        if (!exchange.keep_open()) res.set_header("Connection", "close");
    });
}

int HttpServer::bind_loopback(int port) {
    constexpr int kBacklog = 1024;
    if (port == 0) {
        port = bind_to_any_port("127.0.0.1");
    } else if (!bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port >= 0) ::listen(svr_sock_, kBacklog);  // a listening socket takes a new backlog as it is
    return port;
}

// Each handler takes a content reader and never calls it, which leaves the body unread. Because
// ".*" matches any path, routes registered before these are the ones that take their requests.
void HttpServer::refuse_unrouted_bodies() {
    const auto refuse = [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
        answer_error(res, not_found("Not found."));
    };
    Post(".*", refuse);
    Put(".*", refuse);
    Patch(".*", refuse);
    Delete(".*", refuse);
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    Connection connection(sock, limits_, svr_sock_);
    bool ok = true;
    bool clean = true;
    // Counting from 1, the request for which served reaches keep_alive_max_count_ is told it is
    // the last; with a count of 5, the fifth answer closes the connection.
    for (std::size_t served = 1; ok && connection.next_request(); ++served) {
        Exchange& exchange = current_exchange();
        // Flags from the previous request must not carry over.
        exchange = {};
        bool peer_closes = false;
        ok = process_request(connection, served >= keep_alive_max_count_, peer_closes, nullptr);
        clean = exchange.keep_open();
        if (peer_closes || !clean) break;
    }
    // After an answer to a request whose bytes were not all read, the peer may still be sending: closing now
    // would reset the connection and could destroy the answer before the peer reads it.
    if (ok && !clean) connection.drain();
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace hy::devserver
