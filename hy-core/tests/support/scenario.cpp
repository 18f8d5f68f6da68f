/*
 * Adds up the byte sizes of every file a manifest lists.
 */
#include "scenario.hpp"

namespace hy::test {

std::uint64_t plain_bytes(const core::Manifest& manifest) {
    std::uint64_t total = 0;
    for (const auto& file : manifest.files) total += file.size;
    return total;
}

}  // namespace hy::test
