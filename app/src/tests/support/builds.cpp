// Publishing test builds.
#include "builds.hpp"

#include <gtest/gtest.h>

#include <random>

#include "hy/core/records.hpp"
#include "scratch_dir.hpp"

namespace hy::app::test {

hy::core::Manifest publish_build(const hy::devserver::testing::TestServer& server, const fs::path& scratch,
                                 const std::string& id, const GameFiles& files, const std::string& channel) {
    // Each build gets its own folder named after its id under the scratch folder, so builds do not
    // mix files.
    const fs::path folder = scratch / ("game-" + id);
    for (const auto& [path, content] : files) hy::test::write_file(folder / path, content);
    // The map's first entry, the smallest path by string order, is passed as the executable, so
    // the map needs at least one file.
    auto published = hy::devserver::testing::publish({server.store(),
                                                      folder,
                                                      id,
                                                      "v-" + id,
                                                      files.begin()->first,
                                                      channel,
                                                      {"--min", "1K", "--avg", "4K", "--max", "16K"}});
    EXPECT_TRUE(published) << published.error();
    // The manifest is read back from the server's store, so it is what was published; when it
    // cannot be parsed an empty Manifest is answered after the failed expectation.
    auto manifest = hy::core::manifest_from_json(hy::test::read_file(server.store() / "builds" / id / "manifest.json"));
    EXPECT_TRUE(manifest) << manifest.error();
    return manifest.value_or(hy::core::Manifest{});
}

void write_install_record(const fs::path& folder, const hy::core::Manifest& manifest) {
    hy::test::write_file(folder / hy::core::kRecordsFolder / hy::core::kManifestFile,
                         hy::core::manifest_to_json(manifest));
}

std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // Only the low byte of each draw is kept, and one seed always gives the same bytes.
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

}  // namespace hy::app::test
