/*
 * Parses command words into named values and flags, then serves lookups from those maps. The
 * constructor stops at the first problem, and number_or and require set an error only while none
 * is set, so error() reports the earliest problem.
 */
#include "args.hpp"

#include <cerrno>
#include <cstdlib>

namespace hybench {

Args::Args(const std::vector<std::string>& words, const std::set<std::string>& valued,
           const std::set<std::string>& flags) {
    for (std::size_t i = 0; i < words.size() && error_.empty(); ++i) {
        const std::string& w = words[i];
        // A word without two leading dashes gets an empty name, which falls through to the
        // unknown-option error unless an empty name was listed.
        std::string name = w.starts_with("--") ? w.substr(2) : std::string();
        if (valued.count(name)) {
            // A valued option as the last word has nothing to read, so it is an error. Otherwise
            // the next word is taken as its value even if it starts with dashes, and a repeated
            // option keeps its last value.
            if (i + 1 == words.size())
                error_ = w + " needs a value";
            else
                values_[name] = words[++i];
        } else if (flags.count(name)) {
            flags_.insert(name);
        } else {
            error_ = "unknown option " + w;
        }
    }
}

std::optional<std::string> Args::get(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::string Args::get_or(const std::string& name, const std::string& fallback) const {
    return get(name).value_or(fallback);
}

unsigned long long Args::number_or(const std::string& name, unsigned long long fallback) {
    auto v = get(name);
    if (!v) return fallback;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(v->c_str(), &end, 10);
    // strtoull accepts a leading minus and negates the result, so the first character is checked
    // separately. "12x" fails on end, "" on empty, and out-of-range values on errno.
    if (v->empty() || *end != '\0' || errno != 0 || (*v)[0] == '-') {
        if (error_.empty()) error_ = "--" + name + " takes a whole number";
        return fallback;
    }
    return n;
}

bool Args::require(const std::vector<std::string>& names) {
    for (const auto& n : names) {
        // Only the first missing name is reported. The result is false whenever any error is set,
        // including one from parsing.
        if (!values_.count(n) && error_.empty()) error_ = "--" + n + " is required";
    }
    return error_.empty();
}

}  // namespace hybench
