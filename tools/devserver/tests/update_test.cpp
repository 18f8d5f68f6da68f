// The update feed: 204 when nothing is newer, else the newest release with a minisign signature that verifies
// against the store's public key (checked here with libsodium, the way a minisign verifier does).
#include <sodium.h>

#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/core/util/base64.hpp"
#include "update_feed.hpp"

namespace hy::devserver::test {
namespace {

// A string that fails to decode becomes "", which every size check in minisign_verifies then
// rejects.
std::string from_base64(const std::string& text) { return core::base64_decode(text).value_or(""); }

// getline drops the last empty piece, so text ending in a newline gives no extra empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// True when `signature_file` is a valid minisign signature of `data` by the key in `public_key_file`.
bool minisign_verifies(const std::string& public_key_file, const std::string& signature_file, const std::string& data) {
    const auto key_lines = lines_of(public_key_file);
    const auto sig_lines = lines_of(signature_file);
    // The public key file must have exactly two lines, a comment and the base64 key. The signature
    // file must have exactly four: a comment, the signature, the trusted comment and the global
    // signature.
    if (key_lines.size() != 2 || sig_lines.size() != 4) return false;
    const std::string key = from_base64(key_lines[1]);  // "Ed" + key id + public key
    const std::string sig = from_base64(sig_lines[1]);  // "ED" + key id + signature
    // 42 bytes = 2 for the algorithm, 8 for the key id and 32 for the public key; 74 = 2 + 8 + 64
    // for the signature. The key ids must match, and "ED" marks a signature over a hash of the
    // data, not over the data itself.
    if (key.size() != 42 || sig.size() != 74 || key.substr(0, 2) != "Ed" || sig.substr(0, 2) != "ED" ||
        key.substr(2, 8) != sig.substr(2, 8)) {
        return false;
    }
    const auto* pk = reinterpret_cast<const unsigned char*>(key.data() + 10);
    // An unkeyed generic hash of crypto_generichash_BYTES_MAX bytes of the data; the "ED"
    // signature is checked against this digest.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data() + 10), digest, sizeof digest,
                                    pk) != 0) {
        return false;
    }
    const std::string prefix = "trusted comment: ";
    if (sig_lines[2].rfind(prefix, 0) != 0) return false;
    // The global signature covers the 64-byte signature followed by the trusted comment's text, so
    // changing the comment also fails the check.
    const std::string global = sig.substr(10) + sig_lines[2].substr(prefix.size());
    const std::string global_sig = from_base64(sig_lines[3]);
    return global_sig.size() == 64 &&
           crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global_sig.data()),
                                       reinterpret_cast<const unsigned char*>(global.data()), global.size(), pk) == 0;
}

class UpdateFeed : public ServerTest {
protected:
    // Writes a package file named after the version and publishes it through the store itself, not
    // over HTTP.
    void release(const std::string& version, const std::string& arch, const std::string& bytes) {
        const auto package = server->store() / ("pkg-" + version + ".deb");
        std::ofstream(package, std::ios::binary) << bytes;
        auto store = Store::open(server->store(), core::posix_file_system());
        ASSERT_TRUE(store);
        auto published = publish_update(*store, {"linux", arch, version, "notes " + version, package});
        ASSERT_TRUE(published) << published.error();
    }
};

TEST_F(UpdateFeed, NothingNewerAnswers204) {
    // An empty store has no release, so any version gets 204.
    EXPECT_EQ(http("GET", url("/launcher/update/linux/x86_64/0.1.0")).status, 204);
    release("0.2.0", "x86_64", "two");
    // The cases are the same version, 0.10.0 (numerically newer than 0.2.0), another arch and
    // another target; each answers 204.
    for (const char* path : {"/launcher/update/linux/x86_64/0.2.0", "/launcher/update/linux/x86_64/0.10.0",
                             "/launcher/update/linux/aarch64/0.1.0", "/launcher/update/windows/x86_64/0.1.0"}) {
        EXPECT_EQ(http("GET", url(path)).status, 204) << path;
    }
    // A version that cannot be compared gets 400. %FF decodes to a byte that is not valid UTF-8
    // and gets 400 with an error text.
    EXPECT_EQ(http("GET", url("/launcher/update/linux/x86_64/banana")).status, 400);
    const HttpAnswer not_utf8 = http("GET", url("/launcher/update/linux/x86_64/%FF"));
    EXPECT_EQ(not_utf8.status, 400);
    EXPECT_TRUE(body_of(not_utf8)["error"].is_string());
}

TEST_F(UpdateFeed, AReleaseWhoseTextsAreNotUtf8IsRefusedBeforeAnythingIsWritten) {
    const auto package = server->store() / "pkg.deb";
    std::ofstream(package, std::ios::binary) << "bytes";
    auto store = Store::open(server->store(), core::posix_file_system());
    ASSERT_TRUE(store);
    // One release has a stray 0xFF byte in its version, the other a UTF-8 sequence cut short in
    // its notes.
    for (const UpdateRelease& bad : {UpdateRelease{"linux", "x86_64", "1.0.0-\xFF", "notes", package},
                                     UpdateRelease{"linux", "x86_64", "1.0.0", "caf\xC3", package}}) {
        auto refused = publish_update(*store, bad);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("must be valid UTF-8"), std::string::npos) << refused.error();
    }
    // The refusal must come before anything is written, so neither the packages directory nor the
    // release list exists.
    EXPECT_FALSE(std::filesystem::exists(server->store() / "update/packages"));
    EXPECT_FALSE(std::filesystem::exists(server->store() / "update/releases.json"));
}

TEST_F(UpdateFeed, NewestReleaseComesWithAVerifyingSignature) {
    // libsodium must be initialised before minisign_verifies calls it.
    ASSERT_EQ(sodium_init() >= 0, true);
    // Published out of order, so getting 0.10.0 shows the newest is picked by numeric version, not
    // by text order or by the order of publishing.
    release("0.2.0", "x86_64", "two");
    release("0.10.0", "x86_64", "ten");
    release("0.9.0", "x86_64", "nine");
    const HttpAnswer answer = http("GET", url("/launcher/update/linux/x86_64/0.1.0"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json entry = body_of(answer);
    EXPECT_EQ(entry["version"], "0.10.0");
    EXPECT_EQ(entry["notes"], "notes 0.10.0");
    EXPECT_TRUE(entry["pub_date"].is_string());

    const std::string address = entry["url"];
    ASSERT_EQ(address.rfind(server->base_url() + "/launcher/packages/", 0), 0u) << address;
    const HttpAnswer package = http("GET", address);
    ASSERT_EQ(package.status, 200);
    EXPECT_EQ(package.body, "ten");

    std::ifstream key_in(server->store() / "update/public.key");
    const std::string public_key((std::istreambuf_iterator<char>(key_in)), std::istreambuf_iterator<char>());
    // The feed's signature field holds the whole signature file in base64; the second check shows
    // a changed byte in the data fails.
    const std::string signature = from_base64(entry["signature"]);
    EXPECT_TRUE(minisign_verifies(public_key, signature, "ten"));
    EXPECT_FALSE(minisign_verifies(public_key, signature, "tex"));
}

TEST_F(UpdateFeed, SigningKeyStaysWithTheStoreAndIsPrivate) {
    release("0.2.0", "x86_64", "two");
    const auto key = server->store() / "update/signing.key";
    const auto perms = std::filesystem::status(key).permissions();
    // The signing key file must carry no group or other permission bits.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    std::ifstream in(server->store() / "update/public.key");
    const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    release("0.3.0", "x86_64", "three");
    std::ifstream again(server->store() / "update/public.key");
    // A second release must reuse the key, so public.key is unchanged.
    EXPECT_EQ(before, std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()));
    EXPECT_EQ(from_base64(lines_of(before).at(1)).size(), 42u);
}

TEST(VersionOrder, ComparesNumbersAndPrereleases) {
    // Parts compare as numbers and a missing part counts as zero. A prerelease sorts below its
    // release, and prereleases compare with each other ("beta" above "alpha"). Text that is not a
    // version, or empty text, gives no order.
    EXPECT_EQ(compare_versions("0.10.0", "0.9.0"), 1);
    EXPECT_EQ(compare_versions("1.0", "1.0.0"), 0);
    EXPECT_EQ(compare_versions("1.0.0-beta", "1.0.0"), -1);
    EXPECT_EQ(compare_versions("1.0.0-beta", "1.0.0-alpha"), 1);
    EXPECT_EQ(compare_versions("1.x", "1.0"), std::nullopt);
    EXPECT_EQ(compare_versions("", "1.0"), std::nullopt);
}

}  // namespace
}  // namespace hy::devserver::test
