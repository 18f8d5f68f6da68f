/*
 * Tests how a build manifest is written to compact JSON and read back. The writer must produce an
 * exact byte sequence with a fixed key order, and reading that output must give an equal manifest.
 * The reader accepts both an object form and a positional array form for the manifest and its
 * parts. It skips unknown keys, refuses duplicate keys, and reports each failure with a message
 * whose text and 1-based column are matched in full. The cases below trace those columns exactly.
 */
#include "hy/core/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hy::core {
namespace {

// Sixty-four characters is the length of a SHA-256 digest written in hex; the reader is not asked
// to check the characters.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// Holds the edge values: a size of UINT64_MAX, a chunking max of UINT32_MAX, notes with a newline
// and a quote, and one empty file with no chunks. In the build maker, each chunk triple is name,
// plain size and stored size.
Manifest sample_manifest() {
    Manifest m;
    m.format = 1;
    m.id = "b-7";
    m.version = "1.2.0";
    m.createdAt = "2026-01-02T03:04:05Z";
    m.exe = "Bin/Game.exe";
    m.notes = "Line one\nLine \"two\"";
    m.chunking = Chunking{"fastcdc", 1, 2, 4294967295u, "sha256"};
    m.files.push_back({"Bin/Game.exe", 18446744073709551615ull, kHashA, {{kHashB, 3, 2}, {kHashA, 1, 1}}});
    m.files.push_back({"empty.txt", 0, kHashB, {}});
    return m;
}

TEST(ManifestJson, WritesTheCompactFormByteForByte) {
    // Keys follow a fixed order, with no white space anywhere. Each file is an object, but each
    // chunk is written as a three-value array.
    const std::string expected =
        R"({"format":1,"id":"b-7","version":"1.2.0","createdAt":"2026-01-02T03:04:05Z","exe":"Bin/Game.exe",)"
        R"("notes":"Line one\nLine \"two\"","chunking":{"algorithm":"fastcdc","min":1,"avg":2,"max":4294967295,)"
        R"("hash":"sha256"},"files":[{"path":"Bin/Game.exe","size":18446744073709551615,"sha256":")" +
        kHashA + R"(","chunks":[[")" + kHashB + R"(",3,2],[")" + kHashA +
        R"(",1,1]]},{"path":"empty.txt","size":0,"sha256":")" + kHashB + R"(","chunks":[]}]})";
    EXPECT_EQ(manifest_to_json(sample_manifest()), expected);
}

TEST(ManifestJson, ReadingWhatWasWrittenGivesAnEqualManifest) {
    Manifest m = sample_manifest();
    auto back = manifest_from_json(manifest_to_json(m));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, m);

    // With chunking reset, the key is left out when writing, and its absence reads back as none,
    // so the round trip still holds.
    m.chunking.reset();
    m.files.clear();
    back = manifest_from_json(manifest_to_json(m));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, m);
}

TEST(ManifestJson, EscapesOnlyWhatJsonRequires) {
    std::string all_controls;
    for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
    Manifest m;
    m.id = all_controls + "\"\\/\x7F\xC3\xA4\xF0\x9F\x98\x80";
    const std::string json = manifest_to_json(m);
    const std::string expected_id =
        R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
        R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f)"
        "\\\"\\\\/\x7F\xC3\xA4\xF0\x9F\x98\x80\"";
    EXPECT_NE(json.find(R"("id":)" + expected_id + ","), std::string::npos) << json;
    auto back = manifest_from_json(json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->id, m.id);
}

TEST(ManifestJson, AbsentOptionalKeysTakeDefaultsAndAreWrittenBack) {
    // Only format, id, exe and files are given. The optional strings default to empty and are
    // written back as "", while an absent chunking stays out of the output.
    auto m = manifest_from_json(R"({"format":1,"id":"x","exe":"g","files":[]})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "");
    EXPECT_EQ(m->createdAt, "");
    EXPECT_EQ(m->notes, "");
    EXPECT_FALSE(m->chunking);
    EXPECT_TRUE(m->files.empty());
    EXPECT_EQ(manifest_to_json(*m),
              R"({"format":1,"id":"x","version":"","createdAt":"","exe":"g","notes":"","files":[]})");
}

TEST(ManifestJson, AcceptedDocuments) {
    const std::string chunk = R"([")" + kHashA + R"(",5,5])";
    // A 100000-level nested array placed under an unknown key checks that skipping unknown values
    // does not depend on nesting depth.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string name;
        std::string doc;
        Manifest expected;
    };
    Manifest base;
    base.format = 1;
    base.id = "x";
    base.exe = "g";
    Manifest with_file = base;
    with_file.files.push_back({"g", 5, kHashB, {{kHashA, 5, 5}}});
    Manifest with_max = base;
    with_max.files.push_back({"g", UINT64_MAX, kHashB, {}});
    Manifest full = base;
    full.version = "v";
    full.createdAt = "c";
    full.notes = "n";
    full.chunking = Chunking{"a", 1, 2, 3, "h"};
    // Keys are case-sensitive, so "Format" is just an unknown key. A null chunking equals an
    // absent one. A file may be an object or an array in field order. The whole manifest may be an
    // eight-value array ordered format, id, version, createdAt, exe, notes, chunking, files, and
    // within it chunking may still be an object with keys in any order.
    const Case cases[] = {
        {"chunking null is none", R"({"format":1,"id":"x","exe":"g","chunking":null,"files":[]})", base},
        {"unknown keys of any kind",
         R"({"Format":2,"format":1,"x":{"y":[1,{"z":null}]},"id":"x","exe":"g","files":[],"w":-1.5e9})", base},
        {"deeply nested unknown value", R"({"format":1,"deep":)" + deep + R"(,"id":"x","exe":"g","files":[]})", base},
        {"trailing white space", "{\"format\":1,\"id\":\"x\",\"exe\":\"g\",\"files\":[]} \r\n\t\n", base},
        {"file as an object",
         R"({"format":1,"id":"x","exe":"g","files":[{"path":"g","size":5,"sha256":")" + kHashB + R"(","chunks":[)" +
             chunk + "]}]}",
         with_file},
        {"file as an array", R"({"format":1,"id":"x","exe":"g","files":[["g",5,")" + kHashB + R"(",[)" + chunk + "]]]}",
         with_file},
        {"largest size",
         R"({"format":1,"id":"x","exe":"g","files":[["g",18446744073709551615,")" + kHashB + R"(",[]]]})", with_max},
        {"manifest as an array", R"([1,"x","v","c","g","n",["a",1,2,3,"h"],[]])", full},
        {"chunking as an object in the array form",
         R"([1,"x","v","c","g","n",{"hash":"h","max":3,"avg":2,"min":1,"algorithm":"a"},[]])", full},
    };
    for (const Case& c : cases) {
        auto m = manifest_from_json(c.doc);
        ASSERT_TRUE(m) << c.name << ": " << m.error();
        EXPECT_EQ(*m, c.expected) << c.name;
    }
}

TEST(ManifestJson, RefusedDocuments) {
    const std::string file_head =
        R"({"format":1,"id":"x","exe":"g","files":[{"path":"g","sha256":"s","chunks":[],"size":)";
    struct Case {
        std::string name;
        std::string doc;
        std::string error;  // the whole error text
    };
    // A missing field points just past the closing brace. For
    // {"Format":1,"id":"x","exe":"g","files":[]}, 42 bytes, that gives column 43. A duplicate
    // points at the second key: in the id case, the second "id" starts at column 22. Unknown keys
    // are tracked for duplicates too, and a null chunking still counts as seen. Notes may not be
    // null, unlike chunking.
    const Case cases[] = {
        {"format absent (only Format)", R"({"Format":1,"id":"x","exe":"g","files":[]})",
         "missing field `format` in struct Manifest at line 1 column 43"},
        {"exe absent", R"({"format":1,"id":"x","files":[]})",
         "missing field `exe` in struct Manifest at line 1 column 33"},
        {"duplicate key at its second occurrence", R"({"format":1,"id":"x","id":"y","exe":"g","files":[]})",
         "duplicate field `id` in struct Manifest at line 1 column 22"},
        {"an unknown key twice", R"({"format":1,"x":1,"id":"x","x":2,"exe":"g","files":[]})",
         "duplicate field `x` in struct Manifest at line 1 column 28"},
        {"an unknown key twice in a file", file_head + R"(0,"q":[],"q":{}}]})",
         "duplicate field `q` in struct FileEntry at line 1 column 94"},
        {"duplicate chunking even after null",
         R"({"format":1,"chunking":null,"chunking":null,"id":"x","exe":"g","files":[]})",
         "duplicate field `chunking` in struct Manifest at line 1 column 29"},
        {"notes null", R"({"format":1,"id":"x","exe":"g","notes":null,"files":[]})",
         "expected a string at line 1 column 40"},
        {"size with a fraction", file_head + "1.0}]}",
         "expected an unsigned integer, found a fraction or exponent at line 1 column 85"},
        {"size negative", file_head + "-1}]}",
         "expected an unsigned integer, found a negative number at line 1 column 85"},
        {"size as text", file_head + "\"1\"}]}", "expected an unsigned integer at line 1 column 85"},
        {"size too large", file_head + "18446744073709551616}]}",
         "the number is larger than 18446744073709551615 at line 1 column 85"},
        {"format too large", R"({"format":4294967296,"id":"x","exe":"g","files":[]})",
         "the number is larger than 4294967295 at line 1 column 11"},
        {"chunk as an object", R"({"format":1,"id":"x","exe":"g","files":[["g",1,"s",[{"h":"a"}]]]})",
         "invalid type: map, expected struct ChunkRef at line 1 column 53"},
        {"chunk with two values", R"({"format":1,"id":"x","exe":"g","files":[["g",1,"s",[["a",1]]]]})",
         "invalid length 2, expected struct ChunkRef with 3 elements at line 1 column 60"},
        {"chunk with four values", R"({"format":1,"id":"x","exe":"g","files":[["g",1,"s",[["a",1,1,1]]]]})",
         "invalid length 4, expected struct ChunkRef with at most 3 elements at line 1 column 62"},
        {"manifest array of format and id", R"([1,"x"])",
         "invalid length 2, expected struct Manifest with 8 elements at line 1 column 8"},
        {"manifest array too long", R"([1,"x","","","g","",null,[],0])",
         "invalid length 9, expected struct Manifest with at most 8 elements at line 1 column 29"},
        {"files not a list", R"({"format":1,"id":"x","exe":"g","files":{}})",
         "invalid type: map, expected a sequence at line 1 column 40"},
        {"a file as text", R"({"format":1,"id":"x","exe":"g","files":["g"]})",
         "invalid type: string, expected struct FileEntry at line 1 column 41"},
        {"a file missing its chunks", R"({"format":1,"id":"x","exe":"g","files":[{"path":"g","size":0,"sha256":"s"}]})",
         "missing field `chunks` in struct FileEntry at line 1 column 75"},
        {"chunking missing a key",
         R"({"format":1,"id":"x","exe":"g","chunking":{"algorithm":"a","min":1,"avg":1,"max":1},"files":[]})",
         "missing field `hash` in struct Chunking at line 1 column 84"},
        {"a second document", R"({"format":1,"id":"x","exe":"g","files":[]}{})",
         "unexpected bytes after the document at line 1 column 43"},
        {"a number as the document", "1", "invalid type: number, expected struct Manifest at line 1 column 1"},
        {"nothing", "", "unexpected end of the document at line 1 column 1"},
        {"cut short", R"({"format":1,"id":"x")", "unexpected end of the document at line 1 column 21"},
        {"unclosed deep unknown value", R"({"format":1,"deep":)" + std::string(100000, '['),
         "unexpected end of the document at line 1 column 100020"},
    };
    for (const Case& c : cases) {
        auto m = manifest_from_json(c.doc);
        ASSERT_FALSE(m) << c.name;
        EXPECT_EQ(m.error(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace hy::core
