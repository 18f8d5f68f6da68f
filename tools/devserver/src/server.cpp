/*
 * Assembles the development server. create opens the store and checks the auto-approve account,
 * and the constructor configures the HTTP server. bind picks the port and only then registers
 * routes, because the update feed needs the final base URL. With faults enabled, a rule table is
 * consulted before routing, to delay, hang or answer a request outright, and after routing, to
 * corrupt, cut or pace its body; the matched fault passes between the two hooks through the slot
 * current_fault() returns. stop ends fault waits before stopping the HTTP server.
 */
#include "server.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>

#include "update_feed.hpp"

namespace hy::devserver {

namespace {

// Marks a response whose body came from a fault rule, so the error handler leaves that body as
// given, even when it is empty.
constexpr const char* kInjectedHeader = "X-Injected-Fault";

// Sends the body as a fault has rewritten it, announced at its full length: only its first `dropAfter` bytes
// before the connection is closed, and at `bytesPerSecond` when that is given. A body given as a stream of our
// own is also one the HTTP library never compresses again on its way out.
void send_faulted_body(httplib::Response& res, const FaultEffect& effect, FaultTable& faults) {
    if (res.body.empty()) return;  // nothing to cut or pace
    // The provider lambda can run after this function returns, so it holds the body through a
    // shared pointer.
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    std::string type = res.get_header_value("Content-Type");
    // The type is passed to set_content_provider instead, which sets the header itself; erasing it
    // here keeps it from being sent twice.
    res.headers.erase("Content-Type");
    // limit is the number of bytes actually sent: dropAfter capped at the body size. Example: a
    // 1000-byte body with dropAfter 300 announces 1000 bytes but sends 300; with dropAfter 5000
    // all 1000 go out and cut stays false.
    const std::uint64_t limit = std::min<std::uint64_t>(effect.dropAfter.value_or(body->size()), body->size());
    const bool cut = limit < body->size();
    // Pacing is measured from this moment, so the time spent routing counts toward the rate.
    const auto start = std::chrono::steady_clock::now();
    // The pace holds only while the rules stand: cleared, they let the rest of the body go at once.
    const std::uint64_t rules = faults.clearings();
    res.set_content_provider(
        body->size(), type,
        [body, limit, cut, start, rules, pace = effect.bytesPerSecond, &faults](std::size_t offset, std::size_t length,
                                                                                httplib::DataSink& sink) {
            // Returning false ends the response, so nothing at or past the limit is ever sent.
            if (offset >= limit) return false;
            std::size_t n = std::min<std::uint64_t>(length, limit - offset);
            // The bytes due so far are the elapsed seconds times the rate. When no more than
            // offset are due, the loop waits in 50 ms steps. Example: at 1000 bytes/s, 0.25 s
            // after start 250 bytes are due, so a call at offset 100 sends at most 150. A change
            // in the clearings count ends the pacing.
            while (pace && faults.clearings() == rules) {
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const auto due = static_cast<std::uint64_t>(seconds * static_cast<double>(*pace));
                if (due > offset) {
                    n = std::min<std::uint64_t>(n, due - offset);
                    break;
                }
                if (!faults.pause(50)) return false;  // the server is stopping
            }
            if (!sink.write(body->data() + offset, n)) return false;
            // For a cut body, false after the last byte below the limit closes the connection, so
            // the peer sees a body shorter than its announced length.
            return !(cut && offset + n >= limit);
        });
}

}  // namespace

// The auto-approve account must exist at start, matched by id or username, so a misspelt option
// fails before any request is served.
StoreResult<std::unique_ptr<DevServer>> DevServer::create(const ServerOptions& options, core::FileSystem& files) {
    auto store = Store::open(options.store, files);
    if (!store) return std::unexpected(store.error());
    if (options.autoApprove) {
        auto accounts = store->table("accounts");
        if (!accounts) return std::unexpected(accounts.error());
        bool found = false;
        for (const json& a : *accounts) {
            found = found || a.value("discordId", "") == *options.autoApprove ||
                    a.value("username", "") == *options.autoApprove;
        }
        if (!found) return std::unexpected("There is no account \"" + *options.autoApprove + "\" to approve.");
    }
    // Uses new rather than make_unique because the constructor is private.
    return std::unique_ptr<DevServer>(new DevServer(options, std::move(*store)));
}

// context_ holds a reference to store_ and an Auth built on it. This only works because store_ is
// declared, and so initialised, before context_.
DevServer::DevServer(const ServerOptions& options, Store store)
    : options_(options),
      store_(std::move(store)),
      context_{store_, Auth(store_), options.autoApprove},
      http_(options.peers, options.threads) {
    // A very large keep-alive count lets a client keep reusing one connection for practically all
    // of its requests.
    http_.set_keep_alive_max_count(1000000);
    http_.set_tcp_nodelay(true);
    // SO_REUSEADDR lets a restarted server bind the same port at once; FD_CLOEXEC keeps the socket
    // out of child processes.
    http_.set_socket_options([](socket_t sock) {
        int on = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    });
    // A handler that throws answers a generic 500 JSON error instead of dropping the connection.
    http_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        answer_error(res, {500, "The server failed while answering."});
    });
    http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // An injected fault's own body, even an empty one, is sent as it was given.
        if (res.body.empty() && !res.content_provider_ && !res.has_header(kInjectedHeader)) {
            // Only responses with no body and no provider get a JSON error, so handlers that
            // already wrote an answer keep it.
            answer_error(res, {res.status, res.status == 404 ? "Not found." : "The request failed."});
        }
    });
}

// With port 0 the system chooses the port. Routes are registered only after a successful bind,
// since the feed builds its URLs from the port actually bound.
StoreResult<std::string> DevServer::bind() {
    const int port = http_.bind_loopback(options_.port);
    if (port < 0) {
        return std::unexpected(options_.port == 0
                                   ? std::string("Could not listen on 127.0.0.1.")
                                   : "Could not listen on 127.0.0.1:" + std::to_string(options_.port) + ".");
    }
    const std::string base_url = "http://127.0.0.1:" + std::to_string(port);
    add_routes(base_url);
    return base_url;
}

void DevServer::add_routes(const std::string& base_url) {
    add_player_routes(http_, context_);
    add_admin_routes(http_, context_);
    add_signin_pages(http_, context_);
    add_update_feed(http_, store_, base_url);
    if (options_.faults) add_fault_hooks();
    http_.refuse_unrouted_bodies();
}

void DevServer::add_fault_hooks() {
    // The rule is read from a JSON object body; a malformed body or rule answers an error and
    // leaves the table unchanged.
    add_post(http_, "/_faults", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = json_object_body(req);
        if (!body) return answer_error(res, body.error());
        auto rule = fault_rule_from_json(*body);
        if (!rule) return answer_error(res, rule.error());
        faults_.add(std::move(*rule));
        answer_json(res, json::object());
    });
    add_delete(http_, "/_faults", [this](const httplib::Request&, httplib::Response& res) {
        faults_.clear();
        answer_json(res, json::object());
    });
    http_.set_before_routing([this](const httplib::Request& req, httplib::Response& res) {
        auto& tl_fault = current_fault();
        // The slot is reset first, so a fault left over from an earlier request can never apply to
        // this one.
        tl_fault.reset();
        // Requests to /_faults are never faulted themselves, so rules can always be added or
        // cleared.
        if (req.path == "/_faults") return httplib::Server::HandlerResponse::Unhandled;
        tl_fault = faults_.take(req.method, req.path);
        if (!tl_fault) return httplib::Server::HandlerResponse::Unhandled;
        // The delay comes first and also applies to faults that afterwards pass the request on to
        // its handler.
        if (tl_fault->delayMs > 0) faults_.pause(tl_fault->delayMs);
        // A hang blocks in the fault table, then answers 503 with the connection marked for
        // closing.
        if (tl_fault->hang) {
            faults_.hang();
            res.set_header("Connection", "close");
            answer_error(res, {503, "The server is stopping."});
            return httplib::Server::HandlerResponse::Handled;
        }
        // Status 0 means no injected answer: the real handler runs, and the after hook may still
        // alter its body.
        if (tl_fault->status == 0) return httplib::Server::HandlerResponse::Unhandled;
        res.status = tl_fault->status;
        // A rule's own body is sent verbatim with its content type and the marker header;
        // otherwise a JSON error that names the status is sent.
        if (tl_fault->body) {
            res.set_header(kInjectedHeader, "1");
            res.set_content(*tl_fault->body, tl_fault->contentType);
        } else {
            res.set_content(json{{"error", "Injected fault " + std::to_string(tl_fault->status) + "."}}.dump(),
                            "application/json");
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    http_.set_after_routing([this](const httplib::Request&, httplib::Response& res) {
        auto& tl_fault = current_fault();
        if (!tl_fault) return;
        // The effect is copied and the slot cleared before any body work, so the next request
        // starts with no fault.
        const FaultEffect effect = *tl_fault;
        tl_fault.reset();
        if (effect.corrupt) corrupt_body(res.body);
        // Only these three effects need the streaming path; a delay or an injected status alone
        // leaves the body as it is.
        if (effect.corrupt || effect.dropAfter || effect.bytesPerSecond) send_faulted_body(res, effect, faults_);
    });
}

void DevServer::run() { http_.listen_after_bind(); }

// Fault waits are ended first, so requests held in a fault rule can finish while the HTTP server
// stops.
void DevServer::stop() {
    faults_.stop();
    http_.stop();
}

}  // namespace hy::devserver
