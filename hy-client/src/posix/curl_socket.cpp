// The POSIX body of libcurl's socket callback.
#include <sys/socket.h>

#include "curl_setup.hpp"

namespace hy::client::detail {

curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace hy::client::detail
