// The HTTP/1.1 server under hy-devserver's routes: the library's request parsing and routing, on connections of
// our own (connection.hpp: pipelined requests, bounded waits) served by threads made as connections need them
// (connection_threads.hpp), with every request body checked before any of it is read: its framing must be
// plain (one Content-Length, or chunked alone), its declared length at most kMaxRequestBody (413 otherwise), and
// only POST, PUT, PATCH and DELETE may carry one. Every route that takes a body registers through `add_post` or
// `add_delete`, which bound what they read; `refuse_unrouted_bodies` makes sure the library never reads one
// itself.
//
// Threads: set up on one thread before `listen_after_bind`; handlers run on the connection threads.
#pragma once

#include <cstddef>

#include <httplib.h>

#include "connection.hpp"

namespace hy::devserver {

class HttpServer : public httplib::Server {
public:
    explicit HttpServer(const ConnectionLimits& limits = {}, std::size_t max_threads = 256);

    // More work before routing (it may answer the request itself) and after a handler, before the answer goes
    // out; each runs after the server's own. Use these, never the library's own setters, which would replace
    // the server's checks.
    void set_before_routing(HandlerWithResponse hook) { before_routing_ = std::move(hook); }
    void set_after_routing(Handler hook) { after_routing_ = std::move(hook); }

    // Listens on 127.0.0.1 at the port (0: a free one) and answers the port, or -1. The library's own backlog
    // of 5 would make the system drop connections that arrive together (and their peers wait seconds to retry),
    // so the queue is widened.
    int bind_loopback(int port);

    // Answers 404 to a request with a body that no route took, without reading the body. Call after the last
    // route is registered.
    void refuse_unrouted_bodies();

protected:
    bool process_and_close_socket(socket_t sock) override;

private:
    ConnectionLimits limits_;
    HandlerWithResponse before_routing_;
    Handler after_routing_;
};

}  // namespace hy::devserver
