// Environment reads.
#include "environment.hpp"

#include <cstdlib>

namespace hy::app {

// No value when the variable is unset; a variable set to empty gives an empty string.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace hy::app
