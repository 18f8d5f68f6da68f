/*
 * Maps a point in a window's content area to the resize edge or corner under it, or to none when
 * the point is outside the area or away from its border.
 */
#include "hy/shell/window_edges.hpp"

namespace hy::shell {

std::optional<WindowEdge> resize_edge(int x, int y, int width, int height) {
    // Coordinates are relative to the area's top-left, so a point outside [0,width)×[0,height) is
    // never an edge.
    if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
    const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
    const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
    if (!left && !right && !top && !bottom) return std::nullopt;
    // Near a corner, a press on either side takes both.
    const bool near_left = x < kResizeCorner, near_right = x >= width - kResizeCorner;
    const bool near_top = y < kResizeCorner, near_bottom = y >= height - kResizeCorner;
    // Corners are tested before sides. A press on the top border within kResizeCorner of the left
    // side gives NorthWest, even though the press is not on the left border itself.
    if ((top && near_left) || (left && near_top)) return WindowEdge::NorthWest;
    if ((top && near_right) || (right && near_top)) return WindowEdge::NorthEast;
    if ((bottom && near_left) || (left && near_bottom)) return WindowEdge::SouthWest;
    if ((bottom && near_right) || (right && near_bottom)) return WindowEdge::SouthEast;
    // Only a plain side is left here. Top and bottom are tested before left and right, and
    // reaching East means only `right` held.
    if (top) return WindowEdge::North;
    if (bottom) return WindowEdge::South;
    if (left) return WindowEdge::West;
    return WindowEdge::East;
}

}  // namespace hy::shell
