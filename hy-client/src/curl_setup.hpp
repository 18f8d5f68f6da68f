// What libcurl needs from the process: its global set-up, made once before the first transfer handle, and the
// callback through which it opens its sockets, close-on-exec (its own default is not), so that a started game
// inherits none of the launcher's connections. Ignoring SIGPIPE is the program's own business (hy/core/system.hpp);
// the transfers run with CURLOPT_NOSIGNAL and never raise it themselves.
//
// Threads: any; the set-up is done once.
#pragma once

#include <curl/curl.h>

namespace hy::client::detail {

void init_curl_once();

curl_socket_t open_close_on_exec_socket(void* user, curlsocktype purpose, curl_sockaddr* address);

}  // namespace hy::client::detail
