/*
 * Wraps one libcurl easy handle that is set up once and reused for every GET, so its connection
 * can stay open between calls. A write callback collects the body into the caller's vector, and
 * get returns the response code or curl's error text.
 */
#include "http_get.hpp"

#include <curl/curl.h>

namespace hybench {
namespace {

// libcurl's write callback. Returning fewer bytes than size * count fails the transfer, so every
// byte is appended and the full count returned.
std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::vector<unsigned char>*>(user);
    body->insert(body->end(), reinterpret_cast<unsigned char*>(data),
                 reinterpret_cast<unsigned char*>(data) + size * count);
    return size * count;
}

}  // namespace

void http_global_init() { curl_global_init(CURL_GLOBAL_DEFAULT); }

HttpGet::HttpGet(std::string token) : curl_(curl_easy_init()) {
    CURL* c = static_cast<CURL*>(curl_);
    // Without signals, timeouts do not use SIGALRM, which matters when handles run on several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
    if (!token.empty()) {
        std::string header = "Authorization: Bearer " + token;
        // The header list is kept in headers_ because libcurl uses it during each perform; the
        // destructor frees it after the handle.
        headers_ = curl_slist_append(nullptr, header.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers_));
    }
}

HttpGet::~HttpGet() {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

long HttpGet::get(const std::string& url, std::vector<unsigned char>& body, std::string& error) {
    CURL* c = static_cast<CURL*>(curl_);
    body.clear();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        error = curl_easy_strerror(rc);
        // 0 marks a transport failure; body may already hold part of an answer.
        return 0;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace hybench
