// A bare keep-alive HTTP GET over libcurl for the limit probe: one handle per thread, one connection each, the
// body appended to a caller's buffer. Deliberately not the launcher's client, so the probe measures the machine.
//
// Threads: one `HttpGet` per thread; `http_global_init` once before any thread starts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hybench {

void http_global_init();

class HttpGet {
public:
    explicit HttpGet(std::string token = {});
    ~HttpGet();
    HttpGet(const HttpGet&) = delete;
    HttpGet& operator=(const HttpGet&) = delete;

    // The status (0 and `error` set when no answer arrived); `body` is replaced by what came.
    long get(const std::string& url, std::vector<unsigned char>& body, std::string& error);

private:
    void* curl_;
    void* headers_ = nullptr;
};

}  // namespace hybench
