// Content-defined cutting: every piece within the bounds, the pieces cover the data, the cuts are the same on
// every run, and an insertion near the start leaves the later pieces as they were.
#include <gtest/gtest.h>

#include <random>

#include "fastcdc.hpp"

namespace hy::pack {
namespace {

// Seeded pseudo-random bytes, the same for a given seed on every run, so the cut points below are
// repeatable.
std::vector<unsigned char> noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(size);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// Bounds of 1024, 4096 and 16384 bytes, small enough that a megabyte of input yields hundreds of
// pieces.
constexpr ChunkParams kSmall{1024, 4096, 16384};

TEST(FastCdc, PiecesCoverTheDataWithinTheBounds) {
    // The inputs are a megabyte of noise, 200000 zero bytes with no varied content to cut on, 1000
    // bytes (below the minimum, so one short piece) and 1025 bytes (one past it).
    for (const std::vector<unsigned char>& data :
         {noise(1 << 20, 1), std::vector<unsigned char>(200000, 0), noise(1000, 2), noise(1025, 3)}) {
        const auto pieces = cut(data, kSmall);
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].offset, offset);
            EXPECT_LE(pieces[i].size, kSmall.max);
            if (i + 1 < pieces.size()) {
                // Only the last piece may fall short of the minimum, since it ends where the data
                // does.
                EXPECT_GE(pieces[i].size, kSmall.min);
            }
            offset += pieces[i].size;
        }
        EXPECT_EQ(offset, data.size());
    }
    EXPECT_TRUE(cut({}, kSmall).empty());
}

TEST(FastCdc, AverageLandsNearTheTarget) {
    const auto data = noise(8 << 20, 4);
    const auto pieces = cut(data, kSmall);
    const double average = static_cast<double>(data.size()) / static_cast<double>(pieces.size());
    // For 8 MiB at a 4096 target this allows an average between about 2867 and 6144 bytes.
    EXPECT_GT(average, kSmall.avg * 0.7);
    EXPECT_LT(average, kSmall.avg * 1.5);
}

TEST(FastCdc, AnInsertionMovesOnlyThePiecesNearIt) {
    const auto original = noise(2 << 20, 5);
    auto changed = original;
    changed.insert(changed.begin() + 5000, 100, 0x5a);
    const auto before = cut(original, kSmall);
    const auto after = cut(changed, kSmall);
    std::size_t same = 0;
    for (std::size_t i = 0, j = 0; i < before.size() && j < after.size();) {
        // a and b are the ends of the current pieces, b shifted back by the 100 inserted bytes;
        // the walk advances whichever end is smaller, both on a tie, and counts pieces with the
        // same end and size.
        const std::uint64_t a = before[i].offset + before[i].size, b = after[j].offset + after[j].size - 100;
        if (a == b && before[i].size == after[j].size) ++same;
        if (a <= b) ++i;
        if (b <= a) ++j;
    }
    // At most four original pieces may go unmatched: those ending before or around offset 5000,
    // whose ends the 100-byte shift does not line up.
    EXPECT_GE(same + 4, before.size());
}

TEST(FastCdc, CutsAreFixedForAGivenInput) {
    // The cut points are part of the published format: a change here renames every stored piece.
    const auto pieces = cut(noise(1 << 16, 6), kSmall);
    std::vector<std::uint64_t> sizes;
    for (const Piece& p : pieces) sizes.push_back(p.size);
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{5610, 5281, 4161, 4175, 4119, 4761, 2157, 4600, 4549, 5537, 5270, 5639,
                                                 4294, 5383}));
}

TEST(FastCdc, ParameterChecks) {
    EXPECT_TRUE(check_params({}));
    EXPECT_TRUE(check_params({64, 128, 8 << 20}));
    for (const ChunkParams& bad : {ChunkParams{63, 128, 256}, ChunkParams{128, 128, 256}, ChunkParams{64, 256, 256},
                                   ChunkParams{1024, 4096, (8 << 20) + 1}}) {
        EXPECT_FALSE(check_params(bad)) << bad.min << " " << bad.avg << " " << bad.max;
    }
}

}  // namespace
}  // namespace hy::pack
