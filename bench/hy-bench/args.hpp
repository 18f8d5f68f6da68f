// Command-line options of the form "--name value" and "--flag", checked against the names a command knows.
//
// Threads: a plain value for one thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hybench {

class Args {
public:
    // `valued` take a value, `flags` take none; anything else is an error (`error()` is then non-empty).
    Args(const std::vector<std::string>& words, const std::set<std::string>& valued,
         const std::set<std::string>& flags);

    const std::string& error() const { return error_; }
    std::optional<std::string> get(const std::string& name) const;
    std::string get_or(const std::string& name, const std::string& fallback) const;
    bool flag(const std::string& name) const { return flags_.count(name) > 0; }
    // A whole non-negative number; sets error() when the value is not one.
    unsigned long long number_or(const std::string& name, unsigned long long fallback);
    // Names of required options that are missing, as an error.
    bool require(const std::vector<std::string>& names);

private:
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
    std::string error_;
};

}  // namespace hybench
