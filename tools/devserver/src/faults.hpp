// Fault injection for tests: rules, added and cleared while the server runs, that make the next requests whose
// path matches a pattern misbehave: answer a given status (and body), wait before answering, never answer, send
// only the first K bytes of the body and then drop the connection, send the body at a trickle of N bytes a
// second, or corrupt the body. Rules are met in the order they were added; a rule with a count applies to that
// many matching requests, then no longer. Nothing is random, and without rules nothing changes.
//
// Rule (JSON): {"path": "/api/chunks/*", "method": "GET", "count": 2, "status": 500, "body": "...",
//               "contentType": "text/html", "delayMs": 100, "hang": true, "dropAfter": 1000,
//               "bytesPerSecond": 100, "corrupt": true}
// Only "path" is required ('*' matches any run of characters). A rule with no effect is refused.
//
// Threads: any; one mutex guards the rules. Waits (delay, hang) end at once when the table is stopped; a hang
// also ends when the rules are cleared, and a paced body then goes out at full speed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_answer.hpp"

namespace hy::devserver {

struct FaultEffect {
    int status = 0;  // 0: answer normally
    std::optional<std::string> body;
    std::string contentType = "application/json";
    std::uint32_t delayMs = 0;
    bool hang = false;
    std::optional<std::uint64_t> dropAfter;
    std::optional<std::uint64_t> bytesPerSecond;  // the body goes out at this pace, a few bytes at a time
    bool corrupt = false;
};

struct FaultRule {
    std::string pattern;
    std::string method;                      // empty: every method
    std::optional<std::uint64_t> remaining;  // none: until cleared
    FaultEffect effect;
};

// '*' matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

ApiResult<FaultRule> fault_rule_from_json(const json& rule);

class FaultTable {
public:
    void add(FaultRule rule);
    void clear();
    // The effect for this request, counting it against the first matching rule; none when no rule matches.
    std::optional<FaultEffect> take(std::string_view method, std::string_view path);
    // Waits the given time; ends early when stopped, and then answers false.
    bool pause(std::uint32_t ms);
    // Waits until the rules are cleared or the table is stopped.
    void hang();
    // How many times the rules have been cleared so far.
    std::uint64_t clearings();
    // Ends every wait, now and later.
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FaultRule> rules_;  // guarded by mutex_
    std::uint64_t clearings_ = 0;   // guarded by mutex_
    bool stopped_ = false;          // guarded by mutex_
};

// The fault the request on this thread met, from the server's pre-routing hook to its post-routing hook. The HTTP
// library handles each request from start to end on one worker thread, so it belongs to one request at a time.
std::optional<FaultEffect>& current_fault();

// True when the current request's answer body will be rewritten (cut, corrupted or paced), so a handler must
// give it as one piece of memory rather than stream it.
inline bool current_fault_rewrites_body() {
    const auto& fault = current_fault();
    return fault && (fault->corrupt || fault->dropAfter || fault->bytesPerSecond);
}

// The body with one byte changed in a fixed place (the middle byte inverted), so a check of its digest fails.
void corrupt_body(std::string& body);

}  // namespace hy::devserver
