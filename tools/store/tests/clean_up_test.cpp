// The clean-up: what it keeps (the newest builds by time, every served build and every piece a served manifest
// names), what it removes (other builds, their pieces, an interrupted hy-pack's leftovers, expired grants), and
// that it changes nothing when it cannot read what it must decide on.
#include <ctime>
#include <fstream>

#include "hy/core/posix_file_system.hpp"
#include "hy/store/clean_up.hpp"
#include "hy/store/manifest_forms.hpp"
#include "store_fixture.hpp"

namespace hy::store::test {
namespace {

using CleanUpTest = StoreTest;

// Looks for the piece by the SHA-256 hex of its bytes, the same name the store files it under.
bool has_piece(const StoreLayout& layout, const std::string& bytes) {
    return fs::exists(layout.chunk(core::sha256_hex(bytes)));
}

TEST_F(CleanUpTest, KeepsTheNewestByTimeAndServedBuildsWithTheirPieces) {
    // Each build gets a creation time, the contents of its pieces and, optionally, a channel that
    // serves it. "served" is the oldest build, so only its channel can keep it.
    put_build("served", "2020-01-01T00:00:00Z", {"served only", "shared"}, "live");
    put_build("old", "2025-01-01T00:00:00Z", {"old only", "shared"});
    put_build("text-late", "2026-01-02T00:00:00+05:00", {"text-late only"});  // 2026-01-01T19:00Z
    put_build("new", "2026-01-01T20:00:00Z", {"new only"});

    // The expected total is the bytes of pieces only the removed builds name, plus every file of
    // those two builds. "shared" is still named by "served" and frees nothing.
    std::uintmax_t freed = std::string("old only").size() + std::string("text-late only").size();
    for (const char* id : {"old", "text-late"}) {
        freed += fs::file_size(layout().build_manifest(id)) + fs::file_size(layout().build_summary(id));
        for (const ManifestCoding coding : kManifestCodings)
            freed += fs::file_size(compressed_form(layout().build_manifest(id), coding));
    }

    // With a keep count of 1, only "new" survives by time. "text-late" is 19:00Z, newer than
    // "old", which is why it is listed first.
    auto done = clean_up(store(), 1);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->buildsRemoved, (std::vector<std::string>{"text-late", "old"}));
    EXPECT_EQ(done->bytesFreed, freed);
    for (const char* gone : {"old only", "text-late only"}) EXPECT_FALSE(has_piece(layout(), gone)) << gone;
    for (const char* kept : {"served only", "shared", "new only"}) EXPECT_TRUE(has_piece(layout(), kept)) << kept;
    EXPECT_FALSE(fs::exists(layout().build_dir("old")));
    EXPECT_FALSE(fs::exists(layout().build_removal_dir("old")));
    EXPECT_TRUE(fs::exists(layout().build_dir("served")));

    // A second run finds nothing left to remove and frees nothing.
    auto again = clean_up(store(), 1);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->buildsRemoved.empty());
    EXPECT_EQ(again->bytesFreed, 0u);
}

TEST_F(CleanUpTest, KeepsPiecesThatOnlyAServedManifestNames) {
    put_build("b1", "2026-01-01T00:00:00Z", {"b1 piece"}, "live");
    put_build("b2", "2026-01-02T00:00:00Z", {"b2 piece"});
    // The channel file names a piece no kept build does (as after a hand-made or foreign copy).
    core::Manifest served =
        *core::manifest_from_json(*read_file(layout().channel_manifest("live"), core::posix_file_system()));
    const std::string extra = put_piece("served elsewhere");
    // The served channel file now names a piece that no build manifest names, and clean_up must
    // still keep it.
    served.files.push_back({"extra", 16, extra, {{extra, 16, 16}}});
    ASSERT_TRUE(
        write_file(layout().channel_manifest("live"), core::manifest_to_json(served), core::posix_file_system()));
    const std::string orphan = put_piece("named by nothing");

    // A keep count of 8 keeps both builds, so the orphan piece goes only because nothing names it.
    ASSERT_TRUE(clean_up(store(), 8));
    EXPECT_TRUE(fs::exists(layout().chunk(extra)));
    EXPECT_FALSE(fs::exists(layout().chunk(orphan)));
}

TEST_F(CleanUpTest, RefusesAndChangesNothingWhenItCannotReadWhatItDecidesOn) {
    struct Case {
        const char* name;
        std::function<void(const StoreLayout&)> damage;
        const char* reason;
    };
    // Each case damages one input clean_up needs, such as truncated JSON or a createdAt that is
    // not a time, and gives the text the refusal message must contain.
    const Case cases[] = {
        {"served manifest", [](const StoreLayout& l) { std::ofstream(l.channel_manifest("live")) << "{\"format\":"; },
         "a manifest that a channel serves"},
        {"served build's own manifest", [](const StoreLayout& l) { fs::remove(l.build_manifest("served")); },
         "the manifest of build served"},
        {"kept build's manifest", [](const StoreLayout& l) { std::ofstream(l.build_manifest("new")) << "[]"; },
         "the manifest of build new"},
        {"summary", [](const StoreLayout& l) { std::ofstream(l.build_summary("old")) << "{"; },
         "the summary of build old"},
        {"creation time",
         [](const StoreLayout& l) { std::ofstream(l.build_summary("old")) << R"({"createdAt":"soon"})"; },
         "build old has no creation time"},
        {"channel table", [](const StoreLayout& l) { std::ofstream(l.db("channels")) << "nope"; }, "the channel table"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh store, so one damaged input cannot leak into the next
        // case.
        TearDown();
        SetUp();
        put_build("served", "2020-01-01T00:00:00Z", {"served only"}, "live");
        put_build("old", "2025-01-01T00:00:00Z", {"old only"});
        put_build("new", "2026-01-01T00:00:00Z", {"new only"});
        put_piece("named by nothing");
        // A staging folder of a publish that is still running, which a refused clean-up must also
        // leave alone.
        fs::create_directories(layout().build_staging_dir("next"));
        c.damage(layout());
        // The snapshot taken after the damage lets the comparison show that the refusal changed
        // nothing at all.
        const auto before = snapshot();

        auto refused = clean_up(store(), 1);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_TRUE(refused.error().refused) << c.name;
        EXPECT_NE(refused.error().text.find(c.reason), std::string::npos) << c.name << ": " << refused.error().text;
        EXPECT_EQ(snapshot(), before) << c.name;
        EXPECT_TRUE(fs::exists(layout().build_staging_dir("next"))) << c.name;
    }
}

TEST_F(CleanUpTest, RemovesAnInterruptedPublishersLeftoversAndExpiredGrants) {
    put_build("b1", "2026-01-01T00:00:00Z", {"kept"});
    // An interrupted hy-pack: temporary pieces, a staging folder, a removal that stopped half-way.
    const std::string temp_hash = core::sha256_hex("never renamed");
    // replace_extension turns the piece name into <hash>.tmp-write, the temporary form that
    // is_piece_temporary_name matches.
    const fs::path temp_piece = layout().chunk(temp_hash).replace_extension("tmp-write");
    ASSERT_TRUE(write_file(layout().chunk(temp_hash), "x", core::posix_file_system()));
    fs::rename(layout().chunk(temp_hash), temp_piece);
    // A temporary file next to a kept piece is removed too; only the finished piece is kept.
    const fs::path kept_temp = layout().chunk(core::sha256_hex("kept")).replace_extension("tmp-write");
    std::ofstream(kept_temp) << "temporary twin of a kept piece";
    fs::create_directories(layout().build_staging_dir("b2"));
    std::ofstream(layout().build_staging_dir("b2") / "manifest.json") << std::string(1000, 'm');
    fs::create_directories(layout().build_removal_dir("b0"));
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // Grant files named with 64 characters: one expired a second ago and one expires in 100
    // seconds.
    const fs::path expired = layout().grants_dir() / (std::string(64, 'a') + ".json");
    const fs::path live = layout().grants_dir() / (std::string(64, 'b') + ".json");
    ASSERT_TRUE(write_json_file(expired, {{"discordId", "1"}, {"expiresAt", now - 1}}, core::posix_file_system()));
    ASSERT_TRUE(write_json_file(live, {{"discordId", "1"}, {"expiresAt", now + 100}}, core::posix_file_system()));

    auto done = clean_up(store(), 8);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_TRUE(done->buildsRemoved.empty());
    // At least the 1000-byte staged manifest, the 1-byte temporary piece and the 30-byte temporary
    // twin are freed.
    EXPECT_GE(done->bytesFreed, 1000u + 1u + 30u);
    for (const fs::path& gone :
         {temp_piece, kept_temp, layout().build_staging_dir("b2"), layout().build_removal_dir("b0"), expired}) {
        EXPECT_FALSE(fs::exists(gone)) << gone;
    }
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(has_piece(layout(), "kept"));
    // The staging folder for b2 never counted as a build, so only b1 is listed.
    EXPECT_EQ(store().build_summaries()->size(), 1u);
}

}  // namespace
}  // namespace hy::store::test
