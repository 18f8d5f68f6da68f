/*
 * Runs the process-wide set-up once, whatever the number of callers or threads, and aborts with
 * libcurl's reason when its global init fails.
 */
#include "process_setup.hpp"

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace hy::client::detail {

void prepare_process() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::signal(SIGPIPE, SIG_IGN);
        if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            std::fprintf(stderr, "an HTTP client: %s\n", curl_easy_strerror(code));
            std::abort();
        }
    });
}

}  // namespace hy::client::detail
