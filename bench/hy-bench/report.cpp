/*
 * Builds a one-line JSON object by appending to a string that starts as "{"; each add writes a
 * comma when needed, then the quoted key and the value. str() closes the brace on a copy, so the
 * line can be read more than once.
 */
#include "report.hpp"

#include <sys/resource.h>

#include <cstdio>

namespace hybench {

void JsonLine::key(std::string_view k) {
    // body_ holds only "{" until the first key, so a size above 1 means a comma is needed.
    if (body_.size() > 1) body_ += ',';
    body_ += '"';
    body_ += k;
    body_ += "\":";
}

JsonLine& JsonLine::add(std::string_view k, double value) {
    key(k);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    body_ += buf;
    return *this;
}

JsonLine& JsonLine::add(std::string_view k, std::uint64_t value) {
    key(k);
    body_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::add(std::string_view k, bool value) {
    key(k);
    body_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::add(std::string_view k, std::string_view text) {
    key(k);
    body_ += '"';
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            body_ += '\\';
            body_ += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            body_ += esc;
        } else {
            body_ += c;
        }
    }
    body_ += '"';
    return *this;
}

JsonLine& JsonLine::add_raw(std::string_view k, std::string_view json) {
    key(k);
    // The text goes in unchanged, so the line is valid JSON only if this text is.
    body_ += json;
    return *this;
}

Usage process_usage() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return Usage{secs(ru.ru_utime) + secs(ru.ru_stime), static_cast<std::uint64_t>(ru.ru_maxrss)};
}

}  // namespace hybench
