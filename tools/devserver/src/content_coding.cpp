/*
 * Decides from an Accept-Encoding value whether a coding may be sent. It walks the comma-separated
 * elements and remembers the weight verdict of the last element naming the coding and of the last
 * "*", and the named one wins over the wildcard.
 */
#include "content_coding.hpp"

#include <charconv>
#include <optional>

#include "hy/core/util/ascii.hpp"

namespace hy::devserver {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether an element's parameters leave it a weight above 0 ("q=0", "q=0.0", "q=0.000" do not). A weight that
// does not read as a number counts as none given.
bool weighted_above_zero(std::string_view params) {
    while (!params.empty()) {
        const std::size_t end = params.find(';');
        const std::string_view param = trimmed(params.substr(0, end));
        params = end == params.npos ? std::string_view() : params.substr(end + 1);
        const std::size_t eq = param.find('=');
        // Parameters without '=' or other than q are skipped.
        if (eq == param.npos || !hy::core::equal_ignoring_ascii_case(trimmed(param.substr(0, eq)), "q")) continue;
        const std::string_view value = trimmed(param.substr(eq + 1));
        double weight = 1;
        const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), weight);
        // The whole value must parse, or the next parameter is tried, e.g. "q=0.5" gives true,
        // "q=0" false, and "q=abc" counts as no weight.
        if (error == std::errc() && at == value.data() + value.size()) return weight > 0;
    }
    return true;
}

}  // namespace

bool accepts_coding(std::string_view accept, std::string_view coding) {
    std::optional<bool> named, any;
    while (!accept.empty()) {
        const std::size_t end = accept.find(',');
        const std::string_view element = accept.substr(0, end);
        accept = end == accept.npos ? std::string_view() : accept.substr(end + 1);
        const std::size_t semicolon = element.find(';');
        const std::string_view token = trimmed(element.substr(0, semicolon));
        const std::string_view params = semicolon == element.npos ? std::string_view() : element.substr(semicolon + 1);
        // The comparison ignores case, e.g. "GZIP;q=0, *" with "gzip" gives false because the
        // named element wins over "*".
        if (hy::core::equal_ignoring_ascii_case(token, coding)) {
            named = weighted_above_zero(params);
        } else if (token == "*") {
            any = weighted_above_zero(params);
        }
    }
    // An empty header, or one with no matching element, allows nothing.
    return named.value_or(any.value_or(false));
}

}  // namespace hy::devserver
