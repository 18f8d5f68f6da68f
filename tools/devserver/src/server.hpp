// The development launcher server: one HTTP/1.1 server on 127.0.0.1 with every route of the launcher API, the
// administrator API, the sign-in pages, the update feed and (when asked for) the fault-injection control path
// /_faults (POST a rule, DELETE to clear them all).
//
// Threads: `bind` and `run` on one thread (run blocks until `stop`); `stop` from any thread, also while
// requests are waiting in a fault rule.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "faults.hpp"
#include "http_server.hpp"
#include "routes.hpp"
#include "store_names.hpp"

namespace hy::devserver {

struct ServerOptions {
    fs::path store;
    int port = 0;
    std::optional<std::string> autoApprove;
    bool faults = false;
    unsigned threads = 256;  // the most connections served at once
    ConnectionLimits peers;  // how long a peer may keep a connection's thread waiting
};

class DevServer {
public:
    // Works on the store of the options, on the file system given.
    static StoreResult<std::unique_ptr<DevServer>> create(const ServerOptions& options, core::FileSystem& files);

    // Binds 127.0.0.1 on the port of the options (0: a free one) and answers the address, "http://127.0.0.1:N".
    StoreResult<std::string> bind();
    // Serves until `stop`.
    void run();
    void stop();

private:
    DevServer(const ServerOptions& options, Store store);
    void add_routes(const std::string& base_url);
    void add_fault_hooks();

    ServerOptions options_;
    Store store_;
    RouteContext context_;
    FaultTable faults_;
    HttpServer http_;
};

}  // namespace hy::devserver
