// The launcher's identity: the names and version that the program, its folders, its single-instance socket and
// the update check are built from. Fixed at build time.
//
// Threads: constants only.
#pragma once

#include <string_view>

namespace hy::context {

inline constexpr std::string_view kProductName = "Halcyra Launcher";
inline constexpr std::string_view kVersion = "0.1.0";
// Names the per-user configuration and log folders and the single-instance socket.
inline constexpr std::string_view kIdentifier = "com.vantorgames.halcyra.launcher";
inline constexpr std::string_view kPackageName = "halcyra-launcher";
inline constexpr std::string_view kMaker = "Vantor Games";
inline constexpr std::string_view kWindowTitle = "Halcyra";

}  // namespace hy::context
