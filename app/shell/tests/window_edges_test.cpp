// The resize edges of the undecorated window.
#include <gtest/gtest.h>

#include "hy/shell/window_edges.hpp"

namespace hy::shell {
namespace {

TEST(WindowEdgesTest, TheBorderResizesItsSideAndNearACornerBothSides) {
    using enum WindowEdge;
    constexpr int W = 1280, H = 760;
    struct Case {
        int x, y;
        std::optional<WindowEdge> edge;
    };
    const Case cases[] = {
        {640, 380, std::nullopt},  // inside
        {6, 380, std::nullopt},    // just past the left border
        {640, 6, std::nullopt},
        {W - 7, 380, std::nullopt},
        {640, H - 7, std::nullopt},
        {0, 380, West},
        {5, 380, West},
        {W - 1, 380, East},
        {W - 6, 380, East},
        {640, 0, North},
        {640, 5, North},
        {640, H - 1, South},
        {640, H - 6, South},
        {0, 0, NorthWest},
        {15, 0, NorthWest},  // along the top, near the corner
        {0, 15, NorthWest},  // along the left side, near the corner
        {16, 0, North},
        {0, 16, West},
        {W - 1, 0, NorthEast},
        {W - 16, 2, NorthEast},
        {W - 17, 2, North},
        {0, H - 1, SouthWest},
        {3, H - 16, SouthWest},
        {W - 1, H - 1, SouthEast},
        {W - 3, H - 10, SouthEast},
        {W - 10, H - 3, SouthEast},
        {-1, 380, std::nullopt},  // outside the window
        {W, 380, std::nullopt},
        {640, H, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto edge = resize_edge(c.x, c.y, W, H);
        const int got = edge ? static_cast<int>(*edge) : -1, want = c.edge ? static_cast<int>(*c.edge) : -1;
        EXPECT_EQ(got, want) << c.x << "," << c.y;
    }
}

}  // namespace
}  // namespace hy::shell
