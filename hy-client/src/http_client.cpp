#include "hy/client/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <stop_token>
#include <string_view>

#include "curl_setup.hpp"

namespace hy::client {
namespace {

using SteadyClock = std::chrono::steady_clock;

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
    std::uint64_t limit = UINT64_MAX;
    std::uint64_t received = 0;
    bool headDone = false;  // the last answer head that began has arrived in full
    bool tooLarge = false;
    std::optional<std::string> sinkFailure = std::nullopt;    // what the body sink threw
    std::optional<TransportError> endedEarly = std::nullopt;  // stopped or stalled before libcurl was done
};

// Whether a transfer has moved fewer bytes than a floor allows over the last span of at least a window: a few
// samples of the byte count, a quarter of a window apart, the oldest kept one a window old or younger.
class SpeedFloor {
public:
    SpeedFloor(std::uint64_t bytesPerSecond, std::chrono::milliseconds window, SteadyClock::time_point start)
        : bytesPerSecond_(bytesPerSecond), window_(window), samples_{{start, 0}} {}

    bool below(SteadyClock::time_point now, std::uint64_t bytes) {
        if (now - samples_.back().at >= window_ / 4) samples_.push_back({now, bytes});
        while (samples_.size() > 1 && now - samples_[1].at >= window_) samples_.pop_front();
        const Sample& oldest = samples_.front();
        if (now - oldest.at < window_) return false;
        const double seconds = std::chrono::duration<double>(now - oldest.at).count();
        return static_cast<double>(bytes - oldest.bytes) < static_cast<double>(bytesPerSecond_) * seconds;
    }

private:
    struct Sample {
        SteadyClock::time_point at;
        std::uint64_t bytes;
    };
    std::uint64_t bytesPerSecond_;
    SteadyClock::duration window_;
    std::deque<Sample> samples_;
};

// The encodings this libcurl can decode, best first, as an Accept-Encoding value; empty when it decodes none.
const std::string& accepted_encodings() {
    static const std::string list = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        std::string out;
        if (info->features & CURL_VERSION_ZSTD) out = "zstd";
        if (info->features & CURL_VERSION_LIBZ) out += out.empty() ? "gzip" : ", gzip";
        return out;
    }();
    return list;
}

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

// libcurl is C: nothing may unwind through it, so a sink that throws ends the transfer as a write failure.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::size_t take = n;
    if (n > t->limit - t->received) {
        t->tooLarge = true;
        take = static_cast<std::size_t>(t->limit - t->received) + 1;  // one byte past the limit shows it
    }
    try {
        if (t->body && *t->body) (*t->body)(data, take);
    } catch (const std::exception& e) {
        t->sinkFailure = e.what();
        return 0;
    } catch (...) {
        t->sinkFailure = "the answer could not be stored";
        return 0;
    }
    t->received += take;
    return t->tooLarge ? 0 : n;
}

TransportError transport_error(CURLcode code, const char* detail) {
    using Kind = TransportError::Kind;
    TransportError e;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: e.kind = Kind::TimedOut; break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: e.kind = Kind::ConnectFailed; break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE: e.kind = Kind::Tls; break;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: e.kind = Kind::Refused; break;
        default: e.kind = Kind::Other; break;
    }
    e.description = detail && *detail ? detail : curl_easy_strerror(code);
    return e;
}

// "64 MiB" for whole mebibytes, else the bytes.
std::string size_text(std::uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Wakes the transfer's wait on its connection; libcurl allows it from any thread, and a wake that comes before
// the wait ends the next one at once, so none is lost.
struct WakeOnStop {
    CURLM* multi;
    void operator()() const noexcept { curl_multi_wakeup(multi); }
};

// Drives one transfer on its own multi handle. libcurl's blocking call waits up to a second at a time on a
// silent connection, and looks at nothing of ours meanwhile; this loop waits at most the client's poll step, so
// a transfer under its floor ends promptly, and a stop wakes the wait at once, whatever the peer does.
CURLcode drive(CURL* easy, CURLM* multi, const HttpRequest& request, const HttpLimits& limits, Transfer& t) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) invariant_failed("a transfer could not be started");
    // Gone before the multi handle goes back to the pool: its destruction waits for a wake under way.
    std::optional<std::stop_callback<WakeOnStop>> wake;
    if (request.stop) wake.emplace(request.stop->get_token(), WakeOnStop{multi});
    const int pollStep = static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(limits.pollStep.count(), 1, std::numeric_limits<int>::max()));
    std::optional<SpeedFloor> floor;
    if (request.dropBelowFloor) floor.emplace(limits.floorBytesPerSecond, limits.floorWindow, SteadyClock::now());
    std::optional<CURLcode> result;
    while (!result) {
        int running = 0;
        if (const CURLMcode m = curl_multi_perform(multi, &running); m != CURLM_OK) {
            t.endedEarly = TransportError{TransportError::Kind::Other, curl_multi_strerror(m)};
            break;
        }
        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        if (result) break;
        if (running == 0) {
            result = CURLE_RECV_ERROR;  // libcurl let go of the transfer without saying why; never seen
            break;
        }
        if (request.stop && request.stop->stop_requested()) {
            t.endedEarly = TransportError{TransportError::Kind::Stopped, "the transfer was stopped"};
            break;
        }
        curl_off_t moved = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &moved);
        if (floor && floor->below(SteadyClock::now(), static_cast<std::uint64_t>(moved))) {
            t.endedEarly = TransportError{TransportError::Kind::Stalled, "the transfer moved too few bytes"};
            break;
        }
        if (const CURLMcode m = curl_multi_poll(multi, nullptr, 0, pollStep, nullptr); m != CURLM_OK) {
            t.endedEarly = TransportError{TransportError::Kind::Other, curl_multi_strerror(m)};
            break;
        }
    }
    // Removing a transfer that is not done closes its connection, which cannot carry another request.
    curl_multi_remove_handle(multi, easy);
    return result.value_or(CURLE_OK);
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

HttpClient::HttpClient(HttpLimits limits) : limits_(limits) { detail::init_curl_once(); }

namespace {

void destroy(void* easy, void* multi) {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);  // closes the connections it kept
}

}  // namespace

HttpClient::~HttpClient() {
    for (Handles* h : idle_) {
        destroy(h->easy, h->multi);
        delete h;
    }
}

HttpClient::Lease HttpClient::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            Handles* h = idle_.back();
            idle_.pop_back();
            return Lease(h, ReturnToPool{this});
        }
    }
    auto handles = std::make_unique<Handles>(Handles{curl_easy_init(), curl_multi_init()});
    if (!handles->easy || !handles->multi) invariant_failed("could not create a transfer handle");
    return Lease(handles.release(), ReturnToPool{this});
}

void HttpClient::release(Handles* handles) {
    // Reset drops every setting; the live connections stay with the multi handle, which is what the pool is for.
    curl_easy_reset(handles->easy);
    {
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdleHandles) {
            idle_.push_back(handles);
            return;
        }
    }
    destroy(handles->easy, handles->multi);
    delete handles;
}

HttpOutcome HttpClient::perform(const HttpRequest& request, const BodySink& body) {
    HttpOutcome outcome;
    if (request.bearer && !header_safe(*request.bearer)) {
        outcome.error = TransportError{TransportError::Kind::Refused, "the session token is not a valid header value"};
        return outcome;
    }

    const Lease lease = acquire();
    CURL* h = lease->easy;
    Transfer transfer{&body, request.bodyLimit};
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
    set(h, CURLOPT_OPENSOCKETFUNCTION, &detail::open_close_on_exec_socket);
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
    if (request.acceptCompressed && !accepted_encodings().empty())
        set(h, CURLOPT_ACCEPT_ENCODING, accepted_encodings().c_str());

    const CURLcode code = drive(h, lease->multi, request, limits_, transfer);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.headDone && status >= 200 && status <= 65535) outcome.status = static_cast<std::uint16_t>(status);
    if (transfer.tooLarge) {
        outcome.error =
            TransportError{TransportError::Kind::TooLarge, "it is larger than " + size_text(request.bodyLimit)};
    } else if (transfer.sinkFailure) {
        outcome.error = TransportError{TransportError::Kind::Other, *transfer.sinkFailure};
    } else if (transfer.endedEarly) {
        outcome.error = std::move(transfer.endedEarly);
    } else if (code != CURLE_OK) {
        outcome.error = transport_error(code, errbuf);
    }
    return outcome;
}

}  // namespace hy::client
