// Serving the page's files: the fallback chain, damaged streams, content types and the policy header, over the
// probe page's packed table and over the launcher's own generated table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "hy/context/config.hpp"
#include "hy/shell/serving.hpp"

namespace hy::shell::testing {
// The probe page's packed table, which every test below but the last serves from; declared here so
// the tests in hy::shell can call it.
const context::FileTable& probe_files();
}

namespace hy::shell {
namespace {

// Reads a file of the source tree as raw bytes. A path that cannot be opened gives an empty
// string, not an error, so a wrong path shows up as a body mismatch.
std::string source_file(const std::string& relative) {
    std::ifstream in(std::string(HY_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The base policy given to every call; responses with HTML bodies come back with it, plus the
// table's script hashes.
constexpr std::string_view kPolicy = context::kContentSecurityPolicy;

TEST(ServingTest, TheFallbackChainEndsAtIndexHtml) {
    const auto& table = testing::probe_files();
    const std::string index = source_file("app/shell/tests/probe/index.html");
    struct Case {
        std::string_view request, body_of, type;
    };
    // The body follows the fallback chain, but the type follows the requested path. So "/about"
    // serves about.html as application/octet-stream, and "/missing.css" serves index.html as
    // text/css. "%2E" is decoded, so "/img/dot%2Epng" finds dot.png.
    const Case cases[] = {
        {"/", "index.html", "text/html"},
        {"", "index.html", "text/html"},
        {"/index.html", "index.html", "text/html"},
        {"/about", "about.html", "application/octet-stream"},  // the type follows the requested path
        {"/about/", "about.html", "application/octet-stream"},
        {"/sub", "sub/index.html", "application/octet-stream"},
        {"/sub/", "sub/index.html", "application/octet-stream"},
        {"/no/such/file.xyz", "index.html", "text/html"},
        {"/missing", "index.html", "application/octet-stream"},
        {"/missing.css", "index.html", "text/css"},
        {"/notes.txt", "notes.txt", "text/plain"},
        {"/probe.js", "probe.js", "text/javascript"},
        {"/probe.css", "probe.css", "text/css"},
        {"/img/dot.png", "img/dot.png", "image/png"},
        {"/img/dot%2Epng", "img/dot.png", "image/png"},
        {"/img/dot.png.txt", "index.html", "text/plain"},
    };
    for (auto& c : cases) {
        auto served = serve_builtin(table, c.request, kPolicy);
        EXPECT_EQ(served.status, 200) << c.request;
        EXPECT_EQ(served.body, source_file("app/shell/tests/probe/" + std::string(c.body_of))) << c.request;
        EXPECT_EQ(served.content_type, c.type) << c.request;
        // The policy header is present exactly when the served file is HTML, whatever type the
        // request gave it, as for "/sub".
        EXPECT_EQ(served.policy.has_value(), std::string_view(c.body_of).ends_with(".html")) << c.request;
    }
}

TEST(ServingTest, HtmlCarriesThePolicyWithTheScriptHashes) {
    const auto& table = testing::probe_files();
    ASSERT_EQ(table.script_hashes.size(), 3u);  // early.js, probe.js and net.js
    std::string hashes;
    for (auto hash : table.script_hashes) {
        EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
        hashes += " " + std::string(hash);
    }
    auto served = serve_builtin(table, "/", kPolicy);
    ASSERT_TRUE(served.policy);
    // The hashes go after 'self' in script-src, each with a leading space, and connect-src stays
    // last.
    EXPECT_EQ(*served.policy,
              "default-src 'self'; img-src 'self' data: https://cdn.discordapp.com; "
              "style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self'" +
                  hashes + "; connect-src 'none'");
}

TEST(ServingTest, PolicyHashesKeepSelfAndAddAMissingScriptSource) {
    const std::string_view hashes[] = {"'sha256-A'", "'sha256-B'"};
    // Directives are trimmed and rejoined with "; ", and the empty one after the last ";" is
    // dropped. A source list without 'self' gets it before the hashes. A hash already present
    // ('sha256-A' in the third case) is not added twice.
    EXPECT_EQ(policy_with_script_hashes("default-src 'self';script-src  https://x ;", hashes),
              "default-src 'self'; script-src https://x 'self' 'sha256-A' 'sha256-B'");
    EXPECT_EQ(policy_with_script_hashes("default-src 'self'", hashes),
              "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'");
    EXPECT_EQ(policy_with_script_hashes("script-src 'self' 'sha256-A'", hashes),
              "script-src 'self' 'sha256-A' 'sha256-B'");
}

TEST(ServingTest, ADamagedStreamCountsAsMissingAndADamagedIndexIsAnError) {
    const auto& probe = testing::probe_files();
    std::vector<std::string> streams;
    std::vector<context::BuiltinFile> files(probe.files.begin(), probe.files.end());
    // Reserving keeps the strings in place: each damaged file's stream points into an element of
    // streams, and a reallocation would leave those pointers dangling.
    streams.reserve(files.size());
    // Copies the matching file's stream into streams, changes the copy and points the file at it,
    // so the shared probe table stays intact.
    auto damage = [&](std::string_view key, auto change) {
        for (auto& file : files) {
            if (file.path != key) continue;
            streams.emplace_back(file.stream);
            change(streams.back());
            file.stream = streams.back();
        }
    };
    // Flips one middle byte, leaving the length as it was, so only a content check can catch it.
    damage("/about.html", [](std::string& s) { s[s.size() / 2] = static_cast<char>(s[s.size() / 2] ^ 0x5a); });
    damage("/notes.txt", [](std::string& s) { s.pop_back(); });  // cut short
    damage("/probe.css", [](std::string& s) { s += "x"; });      // bytes after the end
    context::FileTable table{files, probe.script_hashes};

    // Each damaged stream counts as missing, so the request falls back to index.html.
    EXPECT_EQ(serve_builtin(table, "/about.html", kPolicy).body, source_file("app/shell/tests/probe/index.html"));
    EXPECT_EQ(serve_builtin(table, "/notes.txt", kPolicy).body, source_file("app/shell/tests/probe/index.html"));
    EXPECT_EQ(serve_builtin(table, "/probe.css", kPolicy).body, source_file("app/shell/tests/probe/index.html"));

    // With the fallback itself damaged, a missing path can end nowhere.
    damage("/index.html", [](std::string& s) { s.resize(s.size() / 2); });
    context::FileTable broken{files, probe.script_hashes};
    auto served = serve_builtin(broken, "/fonts/nothing.ttf", kPolicy);
    EXPECT_EQ(served.status, 500);
    EXPECT_EQ(served.content_type, "text/plain");
    // The message names the path without its leading slash.
    EXPECT_EQ(served.body, "asset not found: fonts/nothing.ttf");
    // An undamaged file is still served from the broken table.
    EXPECT_EQ(serve_builtin(broken, "/img/dot.png", kPolicy).status, 200);
}

TEST(ServingTest, ContentTypesComeFromTheBytesThenTheExtension) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view path, bytes, type;
    };
    // The bytes are checked before the extension: "a.txt" with PNG bytes is image/png. SVG is
    // taken by extension alone. "x.JS" shows that extension matching ignores case. An unknown
    // extension gives text/html, while a name without one, even in a dotted folder, gives
    // application/octet-stream.
    const Case cases[] = {
        {"a.txt", "\x89PNG\r\n\x1a\nrest"sv, "image/png"},
        {"a", "\xff\xd8\xff\xe0"sv, "image/jpeg"},
        {"f.ttf", "\x00\x01\x00\x00\x00\x10"sv, "application/font-sfnt"},
        {"f.bin", "wOF2...."sv, "application/font-woff2"},
        {"i.webp", "RIFF\x10\x00\x00\x00WEBPVP8 "sv, "image/webp"},
        {"i.svg", "\x89PNG\r\n\x1a\n"sv, "image/svg+xml"},  // never sniffed
        {"x.JS", "let a;"sv, "text/javascript"},
        {"x.json", "{}"sv, "application/json"},
        {"x.weird", "text"sv, "text/html"},
        {"dir.d/noext", "text"sv, "application/octet-stream"},
    };
    for (auto& c : cases) EXPECT_EQ(content_type_for(c.path, c.bytes), c.type) << c.path;
}

// The launcher's own page: every packed file comes back byte for byte with the type it must be served with.
TEST(ServingTest, TheLaunchersOwnFilesAreServedExactly) {
    // The launcher's generated table, whose files map to app/ui in the source tree.
    const auto& table = context::builtin_files();
    const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"}, {".js", "text/javascript"},        {".css", "text/css"},  {".txt", "text/plain"},
        {".jpg", "image/jpeg"}, {".ttf", "application/font-sfnt"}, {".png", "image/png"},
    };
    for (const auto& file : table.files) {
        auto served = serve_builtin(table, file.path, kPolicy);
        ASSERT_EQ(served.status, 200) << file.path;
        EXPECT_EQ(served.body, source_file("app/ui" + std::string(file.path))) << file.path;
        // Only the listed extensions have their type checked; other files just need to come back
        // byte for byte.
        for (auto [extension, type] : types) {
            if (file.path.ends_with(extension)) {
                EXPECT_EQ(served.content_type, type) << file.path;
            }
        }
        EXPECT_FALSE(file.path.starts_with("/tests/")) << file.path;
    }
    // With app.js packed, the table carries exactly one script hash.
    if (table.find("/app.js")) {
        EXPECT_EQ(table.script_hashes.size(), 1u);
    }
}

}  // namespace
}  // namespace hy::shell
