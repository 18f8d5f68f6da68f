/*
 * Tests the path rule for the files a build names, and validate_manifest's check of a whole
 * manifest. The helpers make a valid one-piece file entry and a format-1 manifest, and each test
 * changes one thing about them. It then compares the reason text that comes back, or nullopt for a
 * good build. The reasons must name the offending path, and for duplicates they name the later
 * entry.
 */
#include "hy/core/validate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hy::core {
namespace {

// Allowed: names that only look like device names, a leading dot, DEL, non-ASCII bytes, and
// segments of exactly 255 bytes inside a 400-byte path.
TEST(PathRule, AllowedPaths) {
    // ".vantor/x" and "a/b.vtpart": the path rule alone allows them; the build check refuses them.
    std::vector<std::string> allowed = {"a/b.txt",    "\xC3\xA4/\xC3\xB6.txt",
                                        ".hidden",    "foo.con",
                                        "com10",      "lpt",
                                        "aux_x",      "a\x7F",
                                        "comx",       ".vantor/x",
                                        "a/b.vtpart", "Game/Data.pak"};
    // Putting '/' at byte 255 leaves segments of 255 and 144 bytes, so the path totals 400 bytes
    // and neither segment is over 255.
    allowed.push_back(std::string(400, 'a').replace(255, 1, "/"));  // 400 bytes in two segments
    allowed.push_back(std::string(255, 'a'));
    for (const auto& path : allowed) EXPECT_TRUE(is_allowed_path(path)) << path;
}

// Refused: an empty path, an absolute path, empty or dot segments, a trailing dot or space, a
// backslash and the other reserved punctuation, and control bytes below 0x20.
TEST(PathRule, RefusedPaths) {
    std::vector<std::string> refused = {"",    "/a",   "a//b", "a/",   "a/./b", "a/../b", ".",
                                        "..",  "a/b.", "a/b ", "a\\b", "a:b",   "a?b",    "a*b",
                                        "a<b", "a>b",  "a|b",  "a\"b", "a\tb",  "a\x1F"};
    // device names, whatever their case and whatever follows the first dot, also as folders
    refused.insert(refused.end(), {"CON", "con.txt", "Con.tar.gz", "nul", "PRN", "aux", "COM0", "com9", "LPT0", "lpt9",
                                   "con/readme.txt", "a/Aux.x"});
    refused.push_back(std::string("a\0b", 3));
    // The same split at 401 bytes gives segments of 255 and 145 bytes, so it is the total length
    // above 400 that gets this path refused.
    refused.push_back(std::string(401, 'a').replace(255, 1, "/"));  // 401 bytes
    // A single segment of 256 bytes is one byte over the segment limit that the 255-byte case
    // above still passes.
    refused.push_back(std::string(256, 'a'));
    for (const auto& path : refused) EXPECT_FALSE(is_allowed_path(path)) << path;
}

const std::string kHash(64, 'c');

// The default single piece has size 4 and stored size 3, which matches the default file size of 4.
FileEntry file(std::string path, std::uint64_t size = 4, std::vector<ChunkRef> chunks = {{kHash, 4, 3}}) {
    return {std::move(path), size, kHash, std::move(chunks)};
}

// The executable defaults to Game/Game.exe, so a build meant to pass has to list that path.
Manifest manifest(std::vector<FileEntry> files, std::string exe = "Game/Game.exe") {
    Manifest m;
    m.format = 1;
    m.id = "b1";
    m.exe = std::move(exe);
    m.files = std::move(files);
    return m;
}

TEST(ValidateManifest, AcceptsAGoodBuild) {
    EXPECT_EQ(validate_manifest(manifest({file("Game/Game.exe"), file("empty", 0, {})})), std::nullopt);
    // the executable matches ignoring ASCII case; a piece whose storedSize equals its size is plain bytes
    EXPECT_EQ(validate_manifest(
                  manifest({file("Game/Bin/Game.exe", 8388608, {{kHash, 8388608, 8388608}})}, "GAME/BIN/GAME.EXE")),
              std::nullopt);
}

// The install records and the partial files share the folder with the game's files, so a build may not name
// them; a name that only looks alike is fine.
TEST(ValidateManifest, RefusesPathsOfTheRecordsAndPartialFiles) {
    // The records folder itself, any path under it, and any path ending in the partial-file suffix
    // are refused whatever their ASCII case.
    for (const std::string path : {".vantor", ".vantor/state.json", ".VANTOR/x", "a/b.vtpart", "a/B.VTPart", "x.vtpart",
                                   "Game/Game.exe.vtpart"}) {
        EXPECT_EQ(validate_manifest(manifest({file("Game/Game.exe"), file(path)})),
                  "the build lists a file path that is not allowed: " + path);
    }
    // Only a top-level records folder and the exact suffix at the end count; the same name nested,
    // with extra letters, used as a folder or in the middle of a name is allowed.
    for (const std::string path : {"x/.vantor/y", ".vantorx/a", "a.vtpart/b", "a.vtpart.txt", "vantor"})
        EXPECT_EQ(validate_manifest(manifest({file("Game/Game.exe"), file(path)})), std::nullopt) << path;
}

TEST(ValidateManifest, ReasonsTable) {
    struct Case {
        std::string name;
        Manifest manifest;
        std::string reason;
    };
    // Each variant below breaks one field of an otherwise valid manifest.
    Manifest format2 = manifest({file("Game/Game.exe")});
    format2.format = 2;
    FileEntry upper_hash = file("Game/Game.exe");
    upper_hash.sha256 = std::string(64, 'C');
    FileEntry short_hash = file("Game/Game.exe");
    short_hash.sha256 = std::string(63, 'c');
    FileEntry long_hash = file("Game/Game.exe");
    long_hash.sha256 = std::string(65, 'c');
    // Pieces of 8388608 bytes pass and 8388609 fails, so that is the size limit; the third case
    // names "x" as its executable, which no file has, yet the path fault is the one reported.
    const Case cases[] = {
        {"format", format2, "this launcher reads manifest format 1, the server sent 2"},
        {"no files", manifest({}), "the build has no files"},
        {"second path bad, later checks not made", manifest({file("Game/Game.exe"), file("a/../b", 9, {})}, "x"),
         "the build lists a file path that is not allowed: a/../b"},
        {"records folder", manifest({file(".Vantor/manifest.json")}),
         "the build lists a file path that is not allowed: .Vantor/manifest.json"},
        {"partial file", manifest({file("Game/Game.exe"), file("Game/Game.exe.VTPART")}),
         "the build lists a file path that is not allowed: Game/Game.exe.VTPART"},
        {"twice, named as the later entry", manifest({file("Game/Data.pak"), file("game/data.PAK")}),
         "the build lists a file twice: game/data.PAK"},
        {"upper-case file hash", manifest({upper_hash}), "the build has a bad file hash for Game/Game.exe"},
        {"63-digit file hash", manifest({short_hash}), "the build has a bad file hash for Game/Game.exe"},
        {"65-digit file hash", manifest({long_hash}), "the build has a bad file hash for Game/Game.exe"},
        {"piece too large", manifest({file("Game/Game.exe", 8388609, {{kHash, 8388609, 1}})}),
         "the build has a bad chunk in Game/Game.exe"},
        {"piece empty", manifest({file("Game/Game.exe", 4, {{kHash, 0, 1}, {kHash, 4, 1}})}),
         "the build has a bad chunk in Game/Game.exe"},
        {"stored size 0", manifest({file("Game/Game.exe", 4, {{kHash, 4, 0}})}),
         "the build has a bad chunk in Game/Game.exe"},
        {"stored size above size", manifest({file("Game/Game.exe", 4, {{kHash, 4, 5}})}),
         "the build has a bad chunk in Game/Game.exe"},
        {"piece hash upper-case", manifest({file("Game/Game.exe", 4, {{std::string(64, 'A'), 4, 4}})}),
         "the build has a bad chunk in Game/Game.exe"},
        {"sizes do not add up", manifest({file("Game/Game.exe", 5, {{kHash, 4, 4}})}),
         "the chunks of Game/Game.exe do not add up to its size"},
        {"no pieces for a non-empty file", manifest({file("Game/Game.exe", 1, {})}),
         "the chunks of Game/Game.exe do not add up to its size"},
        {"executable missing", manifest({file("Game/Other.exe")}), "the build does not include its game executable"},
        {"executable differs in a non-ASCII letter's case", manifest({file("\xC3\xA4.exe")}, "\xC3\x84.exe"),
         "the build does not include its game executable"},
    };
    for (const Case& c : cases) EXPECT_EQ(validate_manifest(c.manifest), c.reason) << c.name;
}

// A build large enough to be checked on several threads gives the same reason as one checked file by file: that of
// the first file in the manifest's order that fails, whichever thread came to it.
TEST(ValidateManifest, ALargeBuildGivesTheFirstReasonInOrder) {
    std::vector<FileEntry> files;
    // 5000 plain files and the executable, each valid on its own, so with no changes the build
    // passes.
    for (int i = 0; i < 5000; ++i) files.push_back(file("Game/f" + std::to_string(i)));
    files.push_back(file("Game/Game.exe"));
    const auto with = [&](std::initializer_list<std::pair<std::size_t, FileEntry>> changes) {
        Manifest m = manifest(files);
        for (const auto& [at, entry] : changes) m.files[at] = entry;
        return validate_manifest(m);
    };
    FileEntry badHash = file("Game/hash");
    badHash.sha256 = "x";
    EXPECT_EQ(with({}), std::nullopt);
    // The two faults sit at indices 3000 and 4000; the one at 3000 is reported, and swapping them
    // swaps the reason.
    EXPECT_EQ(with({{4000, file("a/../b")}, {3000, badHash}}), "the build has a bad file hash for Game/hash");
    EXPECT_EQ(with({{4000, badHash}, {3000, file("a/../b")}}),
              "the build lists a file path that is not allowed: a/../b");
    // The second of two equal paths is named, before a later fault of any kind.
    EXPECT_EQ(with({{10, file("Game/SAME")}, {2500, file("game/same")}, {2600, file("a/../b")}}),
              "the build lists a file twice: game/same");
    // Index 2500 is the later entry of the equal pair and also has size 5 against pieces that add
    // up to 4; the duplicate is what gets reported for it.
    EXPECT_EQ(with({{2500, file("Game/SAME", 5)}, {10, file("game/same")}}), "the build lists a file twice: Game/SAME");
    // Index 4999, the last plain file, has size 5 against a single 4-byte piece, which gives the
    // sum reason.
    EXPECT_EQ(with({{4999, file("Game/sizes", 5)}}), "the chunks of Game/sizes do not add up to its size");

    std::vector<std::string> lower;
    // This overload fills lower with each path in ASCII lower case, one per file in manifest
    // order.
    EXPECT_EQ(validate_manifest(manifest(files), lower), std::nullopt);
    ASSERT_EQ(lower.size(), files.size());
    EXPECT_EQ(lower[17], "game/f17");
    EXPECT_EQ(lower.back(), "game/game.exe");
}

}  // namespace
}  // namespace hy::core
