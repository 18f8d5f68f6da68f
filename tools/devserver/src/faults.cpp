/*
 * Parses fault rules from JSON, checking each field's type and range, and keeps them in a table.
 * take finds the first rule whose method and glob match a request and counts that rule down,
 * erasing it at zero. One mutex and one condition variable serve the waits: pause ends early only
 * on a stop, and hang ends on a stop or on a later clear, which it detects from the clearing
 * counter. current_fault holds a taken effect per thread, and corrupt_body alters a body in a
 * fixed way.
 */
#include "faults.hpp"

#include <chrono>
#include <limits>

namespace hy::devserver {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matching with one back-tracking point: linear enough for short paths, no recursion.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

namespace {

// E.g. "\"count\" must be a non-negative integer."
ApiError field_error(const char* key, std::string_view rule) {
    std::string text = "\"";
    text += key;
    text += "\" must be ";
    text += rule;
    text += '.';
    return bad_request(std::move(text));
}

template <class T>
ApiResult<std::optional<T>> optional_unsigned(const json& rule, const char* key) {
    if (!rule.contains(key)) return std::optional<T>();
    const json& value = rule[key];
    // Negative, fractional and non-numeric values are refused, as is one above T's range, e.g. a
    // status of 70000 for uint16_t.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<T>::max()) {
        return std::unexpected(field_error(key, "a non-negative integer"));
    }
    return std::optional<T>(value.get<T>());
}

ApiResult<bool> optional_flag(const json& rule, const char* key) {
    if (!rule.contains(key)) return false;
    if (!rule[key].is_boolean()) return std::unexpected(field_error(key, "true or false"));
    return rule[key].get<bool>();
}

ApiResult<std::optional<std::string>> optional_text(const json& rule, const char* key) {
    if (!rule.contains(key)) return std::optional<std::string>();
    if (!rule[key].is_string()) return std::unexpected(field_error(key, "a text"));
    return std::optional<std::string>(rule[key].get<std::string>());
}

}  // namespace

ApiResult<FaultRule> fault_rule_from_json(const json& rule) {
    if (!rule.is_object()) return std::unexpected(bad_request("A fault rule is a JSON object."));
    FaultRule out;
    auto path = string_member(rule, "path");
    if (!path) return std::unexpected(path.error());
    out.pattern = *path;
    auto method = optional_text(rule, "method");
    auto count = optional_unsigned<std::uint64_t>(rule, "count");
    auto status = optional_unsigned<std::uint16_t>(rule, "status");
    auto body = optional_text(rule, "body");
    auto type = optional_text(rule, "contentType");
    auto delay = optional_unsigned<std::uint32_t>(rule, "delayMs");
    auto hang = optional_flag(rule, "hang");
    auto drop = optional_unsigned<std::uint64_t>(rule, "dropAfter");
    auto pace = optional_unsigned<std::uint64_t>(rule, "bytesPerSecond");
    auto corrupt = optional_flag(rule, "corrupt");
    // Every field is read first, and the first failing one in this order is reported.
    for (const ApiError* error :
         {method ? nullptr : &method.error(), count ? nullptr : &count.error(), status ? nullptr : &status.error(),
          body ? nullptr : &body.error(), type ? nullptr : &type.error(), delay ? nullptr : &delay.error(),
          hang ? nullptr : &hang.error(), drop ? nullptr : &drop.error(), pace ? nullptr : &pace.error(),
          corrupt ? nullptr : &corrupt.error()}) {
        if (error != nullptr) return std::unexpected(*error);
    }
    out.method = method->value_or("");
    out.remaining = *count;
    FaultEffect& e = out.effect;
    e.status = status->value_or(0);
    // 0 means no status was given; any other value must be an HTTP status.
    if (e.status != 0 && (e.status < 100 || e.status > 599))
        return std::unexpected(bad_request("\"status\" must be 100 to 599."));
    e.body = *body;
    if (*type) e.contentType = **type;
    e.delayMs = delay->value_or(0);
    e.hang = *hang;
    e.dropAfter = *drop;
    e.bytesPerSecond = *pace;
    // An empty optional compares unequal to 0, so only an explicit 0 is refused.
    if (e.bytesPerSecond == 0u) return std::unexpected(bad_request("\"bytesPerSecond\" must be 1 or more."));
    e.corrupt = *corrupt;
    // A method or a contentType alone does not count as an effect.
    if (e.status == 0 && !e.body && e.delayMs == 0 && !e.hang && !e.dropAfter && !e.bytesPerSecond && !e.corrupt) {
        return std::unexpected(bad_request("The fault rule has no effect."));
    }
    if (e.body && e.status == 0) return std::unexpected(bad_request("A fault \"body\" needs a \"status\"."));
    return out;
}

void FaultTable::add(FaultRule rule) {
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
}

void FaultTable::clear() {
    {
        std::lock_guard lock(mutex_);
        rules_.clear();
        // The counter lets a hang tell that a clear happened even if rules were added again before
        // it woke.
        ++clearings_;
    }
    changed_.notify_all();
}

std::optional<FaultEffect> FaultTable::take(std::string_view method, std::string_view path) {
    std::lock_guard lock(mutex_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if ((!it->method.empty() && it->method != method) || !glob_match(it->pattern, path)) continue;
        FaultEffect effect = it->effect;
        // A counted rule leaves the table when its last use is taken; erasing here is harmless
        // because the loop returns right after.
        if (it->remaining && --*it->remaining == 0) rules_.erase(it);
        return effect;
    }
    return std::nullopt;
}

bool FaultTable::pause(std::uint32_t ms) {
    std::unique_lock lock(mutex_);
    // With a predicate, wait_for answers whether stopped_ is true at its end, so the result is
    // false only on a stop.
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopped_; });
}

void FaultTable::hang() {
    std::unique_lock lock(mutex_);
    // The count taken at entry means only a clear after this call ends the wait.
    const std::uint64_t seen = clearings_;
    changed_.wait(lock, [&] { return stopped_ || clearings_ != seen; });
}

std::uint64_t FaultTable::clearings() {
    std::lock_guard lock(mutex_);
    return clearings_;
}

void FaultTable::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

std::optional<FaultEffect>& current_fault() {
    thread_local std::optional<FaultEffect> fault;
    return fault;
}

void corrupt_body(std::string& body) {
    if (body.empty()) {
        body.push_back('x');
        return;
    }
    // Inverts every bit of the middle byte, e.g. index 2 of a 5-byte body; an empty body gains one
    // byte instead, so it still differs.
    body[body.size() / 2] = static_cast<char>(~static_cast<unsigned char>(body[body.size() / 2]));
}

}  // namespace hy::devserver
