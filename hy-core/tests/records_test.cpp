/*
 * Tests the install records: how a manifest path is joined onto an install folder, reading the
 * installed manifest from the records folder under an install, and the indented JSON of the
 * install state. Manifest reading turns every failure into an empty result and applies no checks
 * beyond parsing. The install state is written in a fixed indented layout and read by rules that
 * differ from the manifest's: for example, the later of two equal file keys wins.
 */
#include "hy/core/records.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "hy/core/posix_file_system.hpp"
#include "scratch_dir.hpp"

namespace hy::core {
namespace {

TEST(InstallPath, AppendsEachSegment) {
    EXPECT_EQ(install_path("/games/live", "Bin/Game.exe"), fs::path("/games/live/Bin/Game.exe"));
    EXPECT_EQ(install_path("/games/live", "a"), fs::path("/games/live/a"));
    EXPECT_EQ(install_path("rel", "x/y/z.pak"), fs::path("rel/x/y/z.pak"));
}

// Spelt exactly as appending every piece one after the other spells it (a path is compared by its text where it
// can be), for folders with and without a closing slash and for paths an unchecked manifest.json may hold.
TEST(InstallPath, IsSpeltAsAppendingPieceByPiece) {
    // Splits on each '/' and appends every piece, empty ones included. When find returns npos,
    // substr runs to the end of the string. For example, "a//b" appends "a", "" and "b".
    const auto piece_by_piece = [](fs::path path, std::string_view manifestPath) {
        for (std::size_t start = 0;;) {
            const std::size_t slash = manifestPath.find('/', start);
            path /= manifestPath.substr(start, slash - start);
            if (slash == std::string_view::npos) return path;
            start = slash + 1;
        }
    };
    for (const char* folder : {"/games/live", "/games/live/", "/", "", "rel", "rel/.", "./x"}) {
        for (const char* path : {"a", "Bin/Game.exe", "x/y/z.pak", ".vantor/state.json", "a/../b", "", "/abs/x", "a//b",
                                 "dir/", "//", "./a"}) {
            // native() compares the exact text, so a difference in slashes or a kept "." fails
            // even where the paths would name the same place.
            EXPECT_EQ(install_path(folder, path).native(), piece_by_piece(folder, path).native())
                << folder << " + " << path;
        }
    }
}

TEST(ReadInstalledManifest, GivesNoneForEveryFailure) {
    test::ScratchDir dir;
    const fs::path records = dir / ".vantor";
    // Missing folder, missing file, empty file, a parse failure such as a missing exe, and a
    // folder standing where the file should be all give an empty result.
    EXPECT_FALSE(read_installed_manifest(dir.path(), posix_file_system())) << "no .vantor";
    fs::create_directories(records);
    EXPECT_FALSE(read_installed_manifest(dir.path(), posix_file_system())) << "no manifest.json";
    test::write_file(records / "manifest.json", "");
    EXPECT_FALSE(read_installed_manifest(dir.path(), posix_file_system())) << "empty";
    test::write_file(records / "manifest.json", R"({"format":1,"id":"x","files":[]})");
    EXPECT_FALSE(read_installed_manifest(dir.path(), posix_file_system())) << "no exe";
    fs::remove(records / "manifest.json");
    fs::create_directory(records / "manifest.json");
    EXPECT_FALSE(read_installed_manifest(dir.path(), posix_file_system())) << "a folder in its place";
}

TEST(ReadInstalledManifest, ReadsWithoutValidating) {
    test::ScratchDir dir;
    Manifest m;
    m.format = 9;
    m.id = "b";
    m.exe = "../escape";
    m.files.push_back({"../escape", 1, "not a digest", {}});
    test::write_file(dir / ".vantor" / "manifest.json", manifest_to_json(m));
    // A format of 9, ".." paths and a digest that is not hex all come back as written, so any
    // checks must happen elsewhere.
    EXPECT_EQ(read_installed_manifest(dir.path(), posix_file_system()), m);
}

const std::string kHash(64, 'e');

TEST(InstallStateJson, WritesTheIndentedFormByteForByte) {
    InstallState state{"b-1", {{"bin/game.exe", {12, 1700000000123456700ull, kHash}}}};
    // Two-space indentation, keys in the order build then files, and each file's size, mtime and
    // sha256 in that order. mtime is written as a plain 64-bit integer.
    EXPECT_EQ(install_state_to_json(state),
              "{\n"
              "  \"build\": \"b-1\",\n"
              "  \"files\": {\n"
              "    \"bin/game.exe\": {\n"
              "      \"size\": 12,\n"
              "      \"mtime\": 1700000000123456700,\n"
              "      \"sha256\": \"" +
                  kHash +
                  "\"\n"
                  "    }\n"
                  "  }\n"
                  "}");
    // An empty files map stays "{}" on one line, and the build string is escaped like any JSON
    // string.
    EXPECT_EQ(install_state_to_json({"q\"", {}}), "{\n  \"build\": \"q\\\"\",\n  \"files\": {}\n}");
}

TEST(InstallStateJson, RoundTripsManyFilesInAnyOrder) {
    InstallState state{"b", {}};
    for (int i = 0; i < 50; ++i)
        state.files["f" + std::to_string(i) + "\n\xC3\xA4"] = {std::uint64_t(i), UINT64_MAX - i, kHash};
    auto back = install_state_from_json(install_state_to_json(state));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, state);
}

TEST(InstallStateJson, ReadingRules) {
    // empty map, keys as written, the later of two equal keys wins, unknown keys skipped, the array forms
    auto state = install_state_from_json(
        R"({"x":[{}],"files":{"A/B":[1,2,"s"],"c":{"sha256":"t","mtime":4,"size":3},"c":{"size":5,"mtime":6,"sha256":"u","z":0}},"build":"b"})");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->build, "b");
    // The key "c" appears twice, so only two entries remain, and the second "c" supplies the
    // values. Top-level and per-file keys, by contrast, are refused when doubled.
    EXPECT_EQ(state->files.size(), 2u);
    EXPECT_EQ(state->files.at("A/B"), (FileState{1, 2, "s"}));
    EXPECT_EQ(state->files.at("c"), (FileState{5, 6, "u"}));
    EXPECT_FALSE(state->files.contains("a/b"));

    // The array form is [build, files].
    auto empty = install_state_from_json(R"(["b",{}])");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->files.empty());
    EXPECT_EQ(install_state_to_json(*empty), "{\n  \"build\": \"b\",\n  \"files\": {}\n}");

    // mtime and build are required, files must be an object, sizes must be unsigned, nothing may
    // follow the document, and a duplicate key is refused at the top level or inside a file.
    const std::string_view refused[] = {
        R"({"build":"b","files":{"a":{"size":1,"sha256":"s"}}})",  // mtime missing
        R"({"build":"b","build":"c","files":{}})",                 // a key twice
        R"({"build":"b","files":{"a":{"size":1,"size":1,"mtime":1,"sha256":"s"}}})",
        R"({"files":{}})",
        R"({"build":"b","files":[]})",
        R"({"build":"b","files":{}} x)",
        R"({"build":"b","files":{"a":{"size":-1,"mtime":1,"sha256":"s"}}})",
    };
    for (auto doc : refused) EXPECT_FALSE(install_state_from_json(doc)) << doc;
}

}  // namespace
}  // namespace hy::core
