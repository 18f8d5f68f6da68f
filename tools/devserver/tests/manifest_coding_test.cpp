// A channel's manifest in the form a request accepts: the compressed forms the store made when the build was
// published, sent as they are stored, and the plain manifest to a request that accepts neither or to a store
// that has no forms; a fault that rewrites the body rewrites the form that is sent.
#include "content_coding.hpp"
#include "fixture.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/store/manifest_forms.hpp"

namespace hy::devserver::test {
namespace {

using ManifestCoding = ServerTest;

TEST(AcceptEncoding, WhichCodingsARequestAllows) {
    struct Case {
        const char* accept;
        const char* coding;
        bool allowed;
    };
    for (const Case& c : {
             Case{"", "zstd", false},
             Case{"zstd", "zstd", true},
             Case{"gzip, deflate, br", "zstd", false},
             Case{"gzip, deflate, br", "gzip", true},
             Case{"ZSTD;Q=0.5", "zstd", true},
             Case{" gzip ;q=1.0 , zstd", "gzip", true},
             Case{"zstd;q=0", "zstd", false},
             Case{"zstd; q=0.000, gzip", "zstd", false},
             Case{"*", "zstd", true},
             Case{"*;q=0, gzip", "zstd", false},
             Case{"*, zstd;q=0", "zstd", false},
             Case{"xzstd, zstdx", "zstd", false},  // a token is a whole word, never a part of one
             Case{"identity", "gzip", false},
         }) {
        EXPECT_EQ(accepts_coding(c.accept, c.coding), c.allowed) << '"' << c.accept << "\" " << c.coding;
    }
}

TEST_F(ManifestCoding, TheBestFormTheRequestAcceptsIsSentAsStored) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 300; ++i)
        files["data/file-" + std::to_string(i) + ".bin"] = "bytes of file " + std::to_string(i);
    const std::string manifest = put_build("b1", files, "live");
    const fs::path served = server->store() / "manifests" / "live.json";
    struct Case {
        const char* accept;
        const char* coding;  // empty: the manifest as it is
    };
    for (const Case& c : {Case{"", ""}, Case{"zstd, gzip", "zstd"}, Case{"gzip", "gzip"},
                          Case{"gzip, zstd;q=0", "gzip"}, Case{"br, deflate", ""}, Case{"*", "zstd"}}) {
        SCOPED_TRACE(c.accept);
        const std::vector<std::string> more =
            *c.accept ? std::vector<std::string>{std::string("Accept-Encoding: ") + c.accept}
                      : std::vector<std::string>{};
        const HttpAnswer answer = http("GET", url("/api/manifest/live"), "", token("tess"), 0, more);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("content-type"), "application/json");
        EXPECT_EQ(answer.header("content-encoding"), c.coding);
        EXPECT_EQ(answer.header("vary"), "Accept-Encoding");
        if (*c.coding == '\0') {
            EXPECT_EQ(answer.body, manifest);
            continue;
        }
        const auto coding =
            std::string_view(c.coding) == "zstd" ? store::ManifestCoding::Zstd : store::ManifestCoding::Gzip;
        EXPECT_EQ(answer.body, *read_file(compressed_form(served, coding), core::posix_file_system()));
        EXPECT_LT(answer.body.size() * 2, manifest.size());
    }
}

// A store made before the forms were kept: every request gets the manifest as it is, whatever it accepts.
TEST_F(ManifestCoding, AStoreWithoutFormsSendsTheManifestAsItIs) {
    const std::string manifest = put_build("b1", {{"game.exe", "exe bytes"}}, "live");
    for (const store::ManifestCoding coding : store::kManifestCodings) {
        for (const char* channel : {"manifests/live.json", "builds/b1/manifest.json"})
            ASSERT_TRUE(fs::remove(compressed_form(server->store() / channel, coding)));
    }
    const HttpAnswer answer =
        http("GET", url("/api/manifest/live"), "", token("tess"), 0, {"Accept-Encoding: zstd, gzip, br, deflate"});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-encoding"), "");
    EXPECT_EQ(answer.body, manifest);
}

TEST_F(ManifestCoding, FaultsRewriteTheFormThatIsSent) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 100; ++i) files["file-" + std::to_string(i)] = "contents " + std::to_string(i);
    put_build("b1", files, "live");
    const std::string form =
        *read_file(compressed_form(server->store() / "manifests" / "live.json", store::ManifestCoding::Zstd),
                   core::posix_file_system());
    const std::vector<std::string> zstd{"Accept-Encoding: zstd"};

    ASSERT_TRUE(server->add_fault({{"path", "/api/manifest/*"}, {"corrupt", true}, {"count", 1}}));
    const HttpAnswer corrupt = http("GET", url("/api/manifest/live"), "", token("tess"), 0, zstd);
    EXPECT_EQ(corrupt.header("content-encoding"), "zstd");
    ASSERT_EQ(corrupt.body.size(), form.size());
    EXPECT_NE(corrupt.body, form);

    ASSERT_TRUE(server->add_fault({{"path", "/api/manifest/*"}, {"dropAfter", 10}, {"count", 1}}));
    const HttpAnswer cut = http("GET", url("/api/manifest/live"), "", token("tess"), 0, zstd);
    EXPECT_EQ(cut.header("content-encoding"), "zstd");
    EXPECT_EQ(cut.header("content-length"), std::to_string(form.size()));
    EXPECT_EQ(cut.body, form.substr(0, 10));
    EXPECT_FALSE(cut.error.empty());
}

}  // namespace
}  // namespace hy::devserver::test
