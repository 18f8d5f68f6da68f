#include "fastcdc.hpp"

#include <array>
#include <bit>

namespace hy::pack {

namespace {

// splitmix64 from a fixed seed: 256 well-mixed 64-bit values, computed at compile time.
constexpr std::array<std::uint64_t, 256> make_gear_table() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x48616c6379726131ull;
    for (auto& value : table) {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        value = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kGear = make_gear_table();

// A mask of the `bits` highest bits: with the shift-left gear hash, the high bits depend on the last 64 bytes,
// the low ones only on the last few.
constexpr std::uint64_t high_mask(unsigned bits) { return bits == 0 ? 0 : ~std::uint64_t{0} << (64 - bits); }

}  // namespace

std::expected<void, std::string> check_params(const ChunkParams& p) {
    if (p.min < 64 || p.min >= p.avg || p.avg >= p.max || p.max > kMaxPieceSize) {
        return std::unexpected("The piece sizes must satisfy 64 <= min < avg < max <= 8388608 (8 MiB).");
    }
    return {};
}

std::size_t first_cut(std::span<const unsigned char> data, const ChunkParams& p) {
    std::size_t n = data.size();
    if (n <= p.min) return n;
    if (n > p.max) n = p.max;
    const std::size_t normal = std::min<std::size_t>(p.avg, n);
    // Normalized chunking: a stricter mask before the average size, a looser one after it, so piece sizes
    // gather around the average.
    const unsigned bits = static_cast<unsigned>(std::bit_width(p.avg) - 1);
    const std::uint64_t strict = high_mask(bits + 2);
    const std::uint64_t loose = high_mask(bits > 2 ? bits - 2 : 1);
    std::uint64_t hash = 0;
    std::size_t i = p.min;
    for (; i < normal; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & strict) == 0) return i + 1;
    }
    for (; i < n; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & loose) == 0) return i + 1;
    }
    return n;
}

std::vector<Piece> cut(std::span<const unsigned char> data, const ChunkParams& params) {
    std::vector<Piece> pieces;
    std::uint64_t offset = 0;
    while (offset < data.size()) {
        const std::size_t size = first_cut(data.subspan(offset), params);
        pieces.push_back({offset, size});
        offset += size;
    }
    return pieces;
}

}  // namespace hy::pack
