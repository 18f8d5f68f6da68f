// What setup reads from the process environment: a variable's value, and whether a text is valid UTF-8 (the
// launcher's own variables count only as valid text).
//
// Threads: reads the environment; any thread, as long as nobody changes the environment meanwhile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hy::app {

// The variable's value when it is set (possibly empty).
std::optional<std::string> env_text(const char* name);
bool is_valid_utf8(std::string_view text);

}  // namespace hy::app
