// Which resize edge of the undecorated window a point lies on. The page fills the whole window, so the shell
// itself looks at presses and pointer moves near the window's border: a few pixels along each side resize that
// side, and the part of the border near a corner resizes both of its sides.
//
// Threads: a pure function; any thread.
#pragma once

#include <optional>

namespace hy::shell {

enum class WindowEdge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

inline constexpr int kResizeBorder = 6;   // pixels along each side
inline constexpr int kResizeCorner = 16;  // pixels from a corner along either side that resize both sides

// The edge under (x, y) in a window of `width` x `height`, or none (inside, or outside the window).
std::optional<WindowEdge> resize_edge(int x, int y, int width, int height);

}  // namespace hy::shell
