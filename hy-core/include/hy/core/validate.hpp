// The checks a manifest passes before the engine touches the disk for it, and the path rule for every file:
// paths that stay inside the install folder and are valid on every platform the launcher runs on.
//
// Threads: pure functions; any thread (the checks of a large build start threads of their own and join them).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hy/core/manifest.hpp"
#include "hy/core/util/ascii.hpp"  // paths inside a build compare by `lowercase_ascii`

namespace hy::core {

// Nothing when the build can be installed, else the first reason found (in the files' order). A build of many
// files is checked on several threads.
std::optional<std::string> validate_manifest(const Manifest& manifest);
// The same, also giving every file's path lower-cased (`lowercase_ascii`), in the manifest's order, as the checks
// made them; their contents are unspecified when a reason is given.
std::optional<std::string> validate_manifest(const Manifest& manifest, std::vector<std::string>& lowerPaths);

// True when the manifest path is allowed.
bool is_allowed_path(std::string_view path);

}  // namespace hy::core
