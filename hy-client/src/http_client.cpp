#include "hy/client/http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "process_setup.hpp"

namespace hy::client {
namespace {

constexpr std::size_t kMaxIdleHandles = 32;

[[noreturn]] void invariant_failed(const char* what) {
    std::fprintf(stderr, "an HTTP client: %s\n", what);
    std::abort();
}

void set(CURL* handle, CURLoption option, auto value) {
    if (curl_easy_setopt(handle, option, value) != CURLE_OK) invariant_failed("a setting was refused");
}

// A header value must stay one header: a line break or NUL in it would let the value write further headers.
bool header_safe(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == value.npos; }

struct Transfer {
    const BodySink* body = nullptr;
    bool headDone = false;  // the last answer head that began has arrived in full
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // The blank line ends one answer head; an interim 1xx head is followed by another status line.
    if (line == "\r\n" || line == "\n") {
        t->headDone = true;
    } else if (line.starts_with("HTTP/")) {
        t->headDone = false;
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->body && *t->body) (*t->body)(data, size * count);
    return size * count;
}

// libcurl opens its sockets without close-on-exec; a started game must not inherit the launcher's connections.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

TransportError transport_error(CURLcode code, const char* detail) {
    TransportError e;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: e.kind = TransportError::Kind::TimedOut; break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: e.kind = TransportError::Kind::ConnectFailed; break;
        default: e.kind = TransportError::Kind::Other; break;
    }
    e.description = detail && *detail ? detail : curl_easy_strerror(code);
    return e;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) invariant_failed("out of memory");
        list = next;
    }
};

}  // namespace

HttpClient::HttpClient(HttpLimits limits) : limits_(limits) { detail::prepare_process(); }

HttpClient::~HttpClient() {
    for (void* h : idle_) curl_easy_cleanup(h);
}

void* HttpClient::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            void* h = idle_.back();
            idle_.pop_back();
            return h;
        }
    }
    CURL* h = curl_easy_init();
    if (!h) invariant_failed("could not create a transfer handle");
    return h;
}

void HttpClient::release(void* handle) {
    // Reset drops every setting but keeps the handle's live connections, which is what the pool is for.
    curl_easy_reset(handle);
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(handle);
        return;
    }
    curl_easy_cleanup(handle);
}

HttpOutcome HttpClient::perform(const HttpRequest& request, const BodySink& body) {
    HttpOutcome outcome;
    if (request.bearer && !header_safe(*request.bearer)) {
        outcome.error = TransportError{TransportError::Kind::Other, "the session token is not a valid header value"};
        return outcome;
    }

    CURL* h = acquire();
    Transfer transfer{&body};
    char errbuf[CURL_ERROR_SIZE] = {};
    HeaderList headers;
    if (request.bearer) headers.add("Authorization: Bearer " + *request.bearer);
    // A POST without a body must not announce a form; one with a body announces JSON.
    headers.add(request.jsonBody ? "Content-Type: application/json" : "Content-Type:");
    headers.add("Expect:");

    set(h, CURLOPT_URL, request.url.c_str());
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_FOLLOWLOCATION, 0L);
    set(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.value_or(limits_.request).count()));
    set(h, CURLOPT_HTTPHEADER, headers.list);
    set(h, CURLOPT_ERRORBUFFER, errbuf);
    set(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    set(h, CURLOPT_HEADERFUNCTION, &on_header);
    set(h, CURLOPT_HEADERDATA, &transfer);
    set(h, CURLOPT_WRITEFUNCTION, &on_body);
    set(h, CURLOPT_WRITEDATA, &transfer);
    if (request.jsonBody || request.method == "POST") {
        static const std::string kNoBody;
        const std::string& text = request.jsonBody ? *request.jsonBody : kNoBody;
        set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
        set(h, CURLOPT_COPYPOSTFIELDS, text.c_str());
    }
    if (request.method == "HEAD") set(h, CURLOPT_NOBODY, 1L);
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD")
        set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "GET" && request.jsonBody) set(h, CURLOPT_CUSTOMREQUEST, "GET");

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.headDone && status >= 200 && status <= 65535) outcome.status = static_cast<std::uint16_t>(status);
    if (code != CURLE_OK) outcome.error = transport_error(code, errbuf);
    release(h);
    return outcome;
}

}  // namespace hy::client
