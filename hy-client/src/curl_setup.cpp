/*
 * Performs libcurl's global set-up once per process, whichever thread asks first; if it fails,
 * libcurl's reason goes to stderr and the process aborts.
 */
#include "curl_setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace hy::client::detail {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            std::fprintf(stderr, "an HTTP client: %s\n", curl_easy_strerror(code));
            std::abort();
        }
    });
}

}  // namespace hy::client::detail
