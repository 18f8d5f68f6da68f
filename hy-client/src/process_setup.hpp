// Process-wide settings the client needs before its first socket: libcurl's global set-up, and SIGPIPE ignored,
// so that a peer that closes a connection early makes a write fail instead of ending the launcher.
//
// Threads: any; the work is done once.
#pragma once

namespace hy::client::detail {

void prepare_process();

}  // namespace hy::client::detail
