// What setup reads from the process environment: a variable's value (the launcher's own variables count only as
// valid UTF-8 text, which hy/core/util/utf8.hpp checks).
//
// Threads: reads the environment; any thread, as long as nobody changes the environment meanwhile.
#pragma once

#include <optional>
#include <string>

namespace hy::app {

// The variable's value when it is set (possibly empty).
std::optional<std::string> env_text(const char* name);

}  // namespace hy::app
