// Publishing into the store: a build appears whole or not at all, a published build never changes, and the
// build list is ordered by time.
#include <zlib.h>
#include <zstd.h>

#include <fstream>

#include "hy/core/posix_file_system.hpp"
#include "hy/store/manifest_forms.hpp"
#include "store_fixture.hpp"

namespace hy::store::test {
namespace {

using Publish = StoreTest;

json summary_of(const std::string& id) { return {{"id", id}, {"createdAt", "2026-01-01T00:00:00Z"}}; }

// A compressed form decoded by the codings' own libraries; none when it does not decode as one whole stream.
std::optional<std::string> decoded(const fs::path& form, ManifestCoding coding) {
    auto bytes = read_file(form, core::posix_file_system());
    if (!bytes) return std::nullopt;
    if (coding == ManifestCoding::Zstd) {
        const auto size = ZSTD_getFrameContentSize(bytes->data(), bytes->size());
        if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
        std::string plain(size, '\0');
        const std::size_t n = ZSTD_decompress(plain.data(), plain.size(), bytes->data(), bytes->size());
        if (ZSTD_isError(n) || n != size) return std::nullopt;
        return plain;
    }
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
    std::string plain;
    char buffer[65536];
    stream.next_in = reinterpret_cast<Bytef*>(bytes->data());
    stream.avail_in = static_cast<uInt>(bytes->size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        plain.append(buffer, sizeof buffer - stream.avail_out);
    }
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? std::optional(plain) : std::nullopt;
}

TEST_F(Publish, ABuildAppearsWithBothFilesAndAnIdIsNeverReused) {
    const std::string manifest = put_build("b1", "2026-01-01T00:00:00Z", {"one"});
    EXPECT_EQ(*read_file(layout().build_manifest("b1"), core::posix_file_system()), manifest);
    EXPECT_EQ((*read_json_file(layout().build_summary("b1"), core::posix_file_system()))["id"], "b1");
    EXPECT_FALSE(fs::exists(layout().build_staging_dir("b1")));

    auto again = store().publish_build("b1", "{}", summary_of("b1"));
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("a published build never changes"), std::string::npos) << again.error();
    EXPECT_EQ(*read_file(layout().build_manifest("b1"), core::posix_file_system()), manifest);
}

// Each form decodes to the manifest's exact bytes, beside the build and beside the channel's copy; a channel
// moved to a build that has no forms (one published before they were kept) keeps none of its old build's.
TEST_F(Publish, CompressedFormsFollowTheManifestTheyStandFor) {
    std::vector<std::string> many;  // enough pieces for the forms to be far smaller than the text
    for (int i = 0; i < 200; ++i) many.push_back("piece " + std::to_string(i));
    const std::string first = put_build("b1", "2026-01-01T00:00:00Z", many, "live");
    const std::string plain = put_build("b2", "2026-01-02T00:00:00Z", {"two"});
    const std::string third = put_build("b3", "2026-01-03T00:00:00Z", {"three"});
    for (const ManifestCoding coding : kManifestCodings) {
        SCOPED_TRACE(coding_token(coding));
        const fs::path built = compressed_form(layout().build_manifest("b1"), coding);
        EXPECT_EQ(decoded(built, coding), first);
        EXPECT_LT(fs::file_size(built) * 2, first.size());
        EXPECT_EQ(decoded(compressed_form(layout().channel_manifest("live"), coding), coding), first);
        fs::remove(compressed_form(layout().build_manifest("b2"), coding));
    }

    ASSERT_TRUE(store().set_channel_build("live", "b2"));
    EXPECT_EQ(*read_file(layout().channel_manifest("live"), core::posix_file_system()), plain);
    for (const ManifestCoding coding : kManifestCodings)
        EXPECT_FALSE(fs::exists(compressed_form(layout().channel_manifest("live"), coding))) << coding_token(coding);

    ASSERT_TRUE(store().set_channel_build("live", "b3"));
    for (const ManifestCoding coding : kManifestCodings)
        EXPECT_EQ(decoded(compressed_form(layout().channel_manifest("live"), coding), coding), third);
}

TEST_F(Publish, WhatCannotBeReadBackIsRefusedBeforeTheStoreChanges) {
    const auto before = snapshot();
    const std::pair<std::string, json> cases[] = {
        {"{\"notes\":\"\xFF\"}", summary_of("b1")},
        {"{}", {{"id", "b1"}, {"notes", "caf\xC3"}}},
    };
    for (const auto& [manifest, summary] : cases) {
        auto refused = store().publish_build("b1", manifest, summary);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("not valid UTF-8"), std::string::npos) << refused.error();
    }
    EXPECT_FALSE(store().publish_build("../b1", "{}", summary_of("b1")));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(fs::directory_iterator(layout().builds_dir()), fs::directory_iterator());
}

TEST_F(Publish, AnInterruptedPublishLeavesNoBuildAndDoesNotTakeTheId) {
    // What a publisher killed before its rename leaves: a staging folder with some of the files.
    fs::create_directories(layout().build_staging_dir("b1"));
    std::ofstream(layout().build_staging_dir("b1") / "manifest.json") << "{\"format\":1,";
    EXPECT_EQ(store().build_summaries()->size(), 0u);

    put_build("b1", "2026-01-01T00:00:00Z", {"one"});
    EXPECT_EQ(store().build_summaries()->size(), 1u);
    EXPECT_TRUE(core::manifest_from_json(*read_file(layout().build_manifest("b1"), core::posix_file_system())));
}

TEST_F(Publish, BuildsAreListedNewestFirstByTime) {
    put_build("text-late", "2026-01-02T00:00:00+05:00", {"a"});  // 2026-01-01T19:00Z
    put_build("truly-late", "2026-01-01T20:00:00Z", {"b"});
    put_build("no-time", "last tuesday", {"c"});
    put_build("early", "2025-06-01T00:00:00Z", {"d"});
    const auto builds = store().build_summaries();
    ASSERT_TRUE(builds) << builds.error();
    std::vector<std::string> ids;
    for (const json& build : *builds) ids.push_back(build["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"truly-late", "text-late", "early", "no-time"}));
}

}  // namespace
}  // namespace hy::store::test
