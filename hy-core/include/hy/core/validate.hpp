// The checks a manifest passes before the engine touches the disk for it, and the path rule for every file:
// paths that stay inside the install folder and are valid on every platform the launcher runs on.
//
// Threads: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hy/core/manifest.hpp"
#include "hy/core/util/ascii.hpp"  // paths inside a build compare by `lowercase_ascii`

namespace hy::core {

// Nothing when the build can be installed, else the first reason found.
std::optional<std::string> validate_manifest(const Manifest& manifest);

// True when the manifest path is allowed.
bool is_allowed_path(std::string_view path);

}  // namespace hy::core
