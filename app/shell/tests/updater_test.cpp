// The updater service against hy-devserver's real update feed: packages published and signed by the server's
// store key, checked against that key, another store's key and a damaged signature; the install replaces the
// program beside which it writes, and a refusal, a failed download or an unwritable folder replaces nothing and
// leaves nothing behind; a package over the size bound is refused; a large package streams through in bounded
// memory; a legacy signature, which signs the data itself, is checked only on packages small enough to hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "faulty_files.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/core/util/base64.hpp"
#include "hy/devserver/testing.hpp"
#include "hy/shell/updater_service.hpp"

namespace hy::shell {
namespace {

namespace fs = std::filesystem;
using hy::devserver::testing::TestServer;

constexpr std::string_view kFeedPath = "/launcher/update/{{target}}/{{arch}}/{{current_version}}";

// Reads the whole file as bytes; a missing file gives an empty string, which the tests compare
// against the program's expected content.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Truncates any earlier content, so publishing a package under a name already used leaves only the
// new bytes.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs hy-devserver with the arguments (no shell characters in them) and answers its standard output.
std::string devserver(const std::string& args) {
    // Standard error is joined to standard output, so a failing command's messages reach the
    // failure text below.
    const std::string command = hy::devserver::testing::devserver_path() + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    // Reads until fread returns 0; when popen failed the loop never runs and the output stays
    // empty.
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose gives the wait status, which is 0 only for a normal exit with code 0; a failed popen
    // is reported as -1 so the check below fails.
    const int status = pipe ? ::pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << command << "\n" << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The signature file with one bit of its Ed25519 signature flipped (the key id and the comments left intact).
std::string damaged(const std::string& signature) {
    // The decoded file has a comment line first; its second line is the base64 blob with the
    // algorithm, key id and signature.
    std::string file = hy::core::base64_decode(signature).value_or("");
    const auto start = file.find('\n') + 1, end = file.find('\n', start);
    std::string blob = hy::core::base64_decode(file.substr(start, end - start)).value_or("");
    // Skips the two algorithm bytes and the eight key-id bytes, then flips bit 0x10 of the
    // signature's byte 20, so only the signature itself changes.
    blob[2 + 8 + 20] = static_cast<char>(blob[2 + 8 + 20] ^ 0x10);
    // Re-encodes the blob and the whole file, keeping the first line and everything after the blob
    // unchanged.
    return hy::core::base64(file.substr(0, start) + hy::core::base64(blob) + file.substr(end));
}

// The text in lines of 76 characters ending in CR LF, as a base64 tool may write it.
std::string wrapped(std::string_view text) {
    std::string out;
    // A 100-character text becomes a 76-character line and a 24-character line, each ending in CR
    // LF.
    for (std::size_t at = 0; at < text.size(); at += 76) out.append(text.substr(at, 76)).append("\r\n");
    return out;
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and separate tests from sharing a
        // folder.
        work_ = fs::temp_directory_path() / ("hy-updater-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run may have left.
        fs::remove_all(work_);
        fs::create_directories(work_ / "bin");
        store_ = work_ / "store";
        program_ = work_ / "bin" / "halcyra-launcher";
        // Content that differs from every package, so reading the program later shows whether it
        // was replaced; the 0750 mode set next is the one the install must keep.
        write_file(program_, "the running launcher");
        ::chmod(program_.c_str(), 0750);
    }
    void TearDown() override { fs::remove_all(work_); }

    // The package is written into the work folder and published with the given store's key for
    // this machine's architecture, with the notes "Fixes" that the check reports.
    void publish(const std::string& version, const std::string& bytes, const fs::path& store) {
        const fs::path package = work_ / ("package-" + version);
        write_file(package, bytes);
        devserver("--store " + store.string() + " --publish-update " + package.string() + " --target linux --arch " +
                  machine_arch() + " --version " + version + " --notes Fixes");
    }
    // The key is printed by the server for the store and stripped of trailing newlines by
    // devserver.
    std::string key_of(const fs::path& store) { return devserver("--store " + store.string() + " --print-update-key"); }

    // A failed start is recorded as a test failure and gives null, so each caller asserts on the
    // result.
    std::unique_ptr<TestServer> serve() {
        auto server = TestServer::start({.store = store_, .args = {}, .faults = false});
        EXPECT_TRUE(server) << server.error();
        return server ? std::move(*server) : nullptr;
    }

    // For the program at `program` (empty: the fixture's).
    std::unique_ptr<Updater> updater(const std::string& base, std::string version, std::string key = "",
                                     std::uint64_t max_package_bytes = kMaxPackageBytes,
                                     hy::core::FileSystem& files = hy::core::posix_file_system(),
                                     fs::path program = {}) {
        // An empty key asks the server for the store's key on every call, so each updater trusts
        // the store it is served from unless a key is passed.
        auto made = make_updater({.feed_address = base + std::string(kFeedPath),
                                  .public_key = key.empty() ? key_of(store_) : key,
                                  .current_version = std::move(version),
                                  .program = program.empty() ? program_ : std::move(program),
                                  .target = "linux",
                                  .arch = "",
                                  .limits = {},
                                  .max_package_bytes = max_package_bytes},
                                 files);
        // A failure to build is reported with its text and yields null.
        EXPECT_TRUE(made) << made.error().text;
        return made ? std::move(*made) : nullptr;
    }

    // Keeps the server alive as long as the release it offered, whose URL points at it.
    struct Offer {
        std::unique_ptr<TestServer> server;
        UpdateRelease release;
        std::string other_key;
    };
    // "launcher 0.2.0" published in the store and in another one with a key of its own; the store is served and
    // the release it offers to 0.1.0 given with the other store's key.
    Offer offer_from_two_stores() {
        // The same bytes go into both stores, so the only difference between the two signatures is
        // the signing key.
        publish("0.2.0", "launcher 0.2.0", store_);
        const fs::path other_store = work_ / "other-store";
        publish("0.2.0", "launcher 0.2.0", other_store);
        // If the server fails to start, the offer comes back with a null server and the caller's
        // assertion stops the test.
        Offer offer{serve(), {}, key_of(other_store)};
        if (!offer.server) return offer;
        auto release = updater(offer.server->base_url(), "0.1.0")->check();
        EXPECT_TRUE(release && release->has_value());
        // An empty offer has a null server, so the caller's assertion stops rather than using a
        // release that was never found.
        if (!release || !release->has_value()) return {};
        offer.release = **release;
        return offer;
    }

    // A file in the work folder that holds `bytes` and then zeros up to `size` bytes (none: just `bytes`), opened
    // for reading as the updater reads its download.
    hy::core::SharedFile file_holding(const std::string& name, std::string_view bytes,
                                      std::optional<std::size_t> size = {}) {
        // Created with owner-only access; an existing file of that name is truncated first.
        const int fd = ::open((work_ / name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Extending the file past the written bytes fills the rest with zeros; for bytes "" and a
        // size of 1025 the file is 1025 zero bytes.
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size.value_or(bytes.size()))), 0);
        ::close(fd);
        // The file is opened again through the POSIX file system so verification reads it through
        // the same kind of handle the updater uses for its downloads.
        auto file = hy::core::posix_file_system().open_read(work_ / name);
        EXPECT_TRUE(file);
        return file.value_or(nullptr);
    }

    // The work folder, the store inside it and the program in its bin folder, all set again in
    // SetUp for each test.
    fs::path work_, store_, program_;
};

TEST_F(UpdaterTest, ANewerReleaseIsFoundDownloadedVerifiedAndPutInPlace) {
    // Two newer releases are published; the check must offer the newest, 0.2.0, and not 0.1.5.
    publish("0.2.0", "launcher 0.2.0", store_);
    publish("0.1.5", "launcher 0.1.5", store_);
    auto server = serve();
    ASSERT_TRUE(server);
    auto running = updater(server->base_url(), "0.1.0");
    ASSERT_TRUE(running);

    auto release = running->check();
    ASSERT_TRUE(release) << release.error();
    ASSERT_TRUE(release->has_value());
    EXPECT_EQ((*release)->version, "0.2.0");
    EXPECT_EQ((*release)->notes, "Fixes");

    // Counts the calls to the refusal callback; returning nullopt lets the install go on.
    int asked = 0;
    auto installed = running->download_and_install(**release, [&]() -> std::optional<std::string> {
        ++asked;
        EXPECT_EQ(read_file(program_), "the running launcher");  // asked before anything is replaced
        return std::nullopt;
    });
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(read_file(program_), "launcher 0.2.0");
    // The mode is checked against the 0750 set in SetUp, so the new program keeps the old one's
    // permission bits.
    struct stat info {};
    ASSERT_EQ(::stat(program_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    // Only the program is in its folder, so no download or temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(program_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UpdaterTest, NothingNewerIsNoRelease) {
    publish("0.2.0", "launcher 0.2.0", store_);
    auto server = serve();
    ASSERT_TRUE(server);
    // A current version equal to or above 0.2.0, a prerelease of a later version included, gets no
    // release.
    for (std::string current : {"0.2.0", "0.3.0-beta", "1.0.0"}) {
        auto release = updater(server->base_url(), current)->check();
        ASSERT_TRUE(release) << release.error();
        EXPECT_FALSE(release->has_value()) << current;
    }
    // A prerelease of 0.2.0 ranks below 0.2.0, so 0.2.0 is offered to it.
    auto older = updater(server->base_url(), "0.2.0-rc.1")->check();
    ASSERT_TRUE(older && older->has_value());
}

TEST_F(UpdaterTest, SignaturesAreCheckedAgainstTheConfiguredKey) {
    auto offer = offer_from_two_stores();
    ASSERT_TRUE(offer.server);
    const UpdateRelease offered = offer.release;
    const std::string key = key_of(store_), other_key = offer.other_key;
    ASSERT_NE(key, other_key);
    auto& server = offer.server;

    // Checked over the downloaded file, as the install checks it.
    auto check = [&](const std::string& public_key, std::string_view data, const std::string& signature) {
        // Each check rewrites the same "download" file, so every case reads only its own bytes.
        return verify_file_signature(public_key, *file_holding("download", data), signature);
    };
    EXPECT_TRUE(check(key, "launcher 0.2.0", offered.signature));
    // The key and the signature broken into CR LF lines still verify, so line breaks inside the
    // base64 do not matter.
    EXPECT_TRUE(check(wrapped(key), "launcher 0.2.0", wrapped(offered.signature)));
    struct Case {
        std::string name, key, data, signature, error;
    };
    // Each case changes one input: the key, the signed bytes, the signature's content, encoding or
    // length, or the key's form; each case is paired with the message it must give.
    const std::vector<Case> cases = {
        {"other key", other_key, "launcher 0.2.0", offered.signature, "The update was signed with another key."},
        {"other bytes", key, "launcher 0.2.1", offered.signature, "The update's signature is not valid."},
        {"damaged signature", key, "launcher 0.2.0", damaged(offered.signature),
         "The update's signature is not valid."},
        {"not base64", key, "launcher 0.2.0", "%%%", "The update's signature is not valid."},
        {"cut short", key, "launcher 0.2.0", offered.signature.substr(1), "The update's signature is not valid."},
        {"damaged and wrapped", key, "launcher 0.2.0", wrapped(damaged(offered.signature)),
         "The update's signature is not valid."},
        {"bad key", "AAAA", "launcher 0.2.0", offered.signature, "The launcher's update key is not valid."},
    };
    for (auto& c : cases) {
        auto verdict = check(c.key, c.data, c.signature);
        ASSERT_FALSE(verdict) << c.name;
        EXPECT_EQ(verdict.error(), c.error) << c.name;
    }

    // The install refuses a release whose signature does not hold and leaves the program alone.
    auto foreign = updater(server->base_url(), "0.1.0", other_key);
    // The callback lets the install go on, so the refusal comes only from the signature made with
    // a key this updater does not trust.
    auto refused = foreign->download_and_install(offered, [] { return std::optional<std::string>{}; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The update was signed with another key.");
    EXPECT_EQ(read_file(program_), "the running launcher");
}

TEST_F(UpdaterTest, ARefusalOrAnUnwritableFolderReplacesNothing) {
    publish("0.2.0", "launcher 0.2.0", store_);
    auto server = serve();
    ASSERT_TRUE(server);
    auto running = updater(server->base_url(), "0.1.0");
    auto release = running->check();
    ASSERT_TRUE(release && release->has_value());

    // The callback's text is returned as the install's error, and nothing is replaced.
    auto refused = running->download_and_install(**release, [] { return std::optional<std::string>("busy"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "busy");
    EXPECT_EQ(read_file(program_), "the running launcher");

    // Root writes anywhere it has permission bits for, so it gets a folder no one can create files in.
    const fs::path locked = ::geteuid() == 0 ? fs::path("/proc/self/halcyra-launcher") : program_;
    // This updater is built for the chosen program path, with the store's key and the default size
    // bound.
    auto in_locked = updater(server->base_url(), "0.1.0", "", kMaxPackageBytes, hy::core::posix_file_system(), locked);
    ASSERT_TRUE(in_locked);
    if (::geteuid() != 0) ::chmod(program_.parent_path().c_str(), 0555);
    // No refusal callback is passed, so only the write can stop the install.
    auto blocked = in_locked->download_and_install(**release, {});
    // Write permission is restored before the assertions, so a failed assertion cannot leave a
    // folder that TearDown cannot remove.
    if (::geteuid() != 0) ::chmod(program_.parent_path().c_str(), 0755);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Could not write the new launcher in ")) << blocked.error();
    EXPECT_EQ(read_file(program_), "the running launcher");
}

TEST_F(UpdaterTest, AFailedInstallReplacesNothingAndLeavesNoTemporaryFile) {
    auto offer = offer_from_two_stores();
    ASSERT_TRUE(offer.server);
    const UpdateRelease offered = offer.release;
    auto& server = offer.server;
    UpdateRelease missing = offered;
    // A URL on the same server that no package answers, giving status 404.
    missing.url += ".missing";
    UpdateRelease unreachable = offered;
    // Port 9 on the loopback address, where the connection is expected to fail.
    unreachable.url = "http://127.0.0.1:9/launcher/packages/x";

    struct Case {
        std::string name;
        UpdateRelease release;
        std::string key;  // empty: the store's
        std::optional<std::string> refusal;
        std::string error;
    };
    // Failures at each step of the install: verification, the refusal, the download's status and
    // the connection; errors are matched by prefix, since the connection error adds detail after
    // it.
    const std::vector<Case> cases = {
        {"signed with another key", offered, offer.other_key, {}, "The update was signed with another key."},
        {"refused before the rename", offered, "", "busy", "busy"},
        {"no such package", missing, "", {}, "The update server answered with status 404 for the new launcher."},
        {"no server", unreachable, "", {}, "Could not reach the update server: "},
    };
    for (const auto& c : cases) {
        // A fresh updater per case, so no state carries over between cases.
        auto running = updater(server->base_url(), "0.1.0", c.key);
        auto failed = running->download_and_install(c.release, [&] { return c.refusal; });
        ASSERT_FALSE(failed) << c.name;
        EXPECT_TRUE(failed.error().starts_with(c.error)) << c.name << ": " << failed.error();
        EXPECT_EQ(read_file(program_), "the running launcher") << c.name;
        // Checked after every case, so a temporary file left by any failing step is caught.
        EXPECT_EQ(std::distance(fs::directory_iterator(program_.parent_path()), fs::directory_iterator()), 1)
            << c.name << ": a temporary file was left beside the program";
    }
}

// The new program's permissions are set through the file system the updater is given; when they cannot be, the
// running program stays and nothing is left beside it.
TEST_F(UpdaterTest, ANewProgramThatCannotBeMadeRunnableReplacesNothing) {
    publish("0.2.0", "launcher 0.2.0", store_);
    auto server = serve();
    ASSERT_TRUE(server);
    // A file system whose permission change fails, so the install stops after the download is
    // written and verified.
    hy::test::FaultyFiles files;
    files.failPermissions = true;
    // The faulty file system is passed to the updater, so it is used for setting the new program's
    // permissions.
    auto running = updater(server->base_url(), "0.1.0", "", kMaxPackageBytes, files);
    ASSERT_TRUE(running);
    auto release = running->check();
    ASSERT_TRUE(release && release->has_value());
    auto failed = running->download_and_install(**release, [] { return std::optional<std::string>(); });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Could not make executable ")) << failed.error();
    EXPECT_EQ(read_file(program_), "the running launcher");
    EXPECT_EQ(std::distance(fs::directory_iterator(program_.parent_path()), fs::directory_iterator()), 1);
}

// The bound on a package's size holds wherever it is set: a package one byte over it is refused and leaves nothing
// behind, one of exactly that size goes in. The launcher's own bound is 1 GiB.
TEST_F(UpdaterTest, APackageOverTheSizeBoundIsRefused) {
    // 1 << 30 is 1073741824 bytes, the 1 GiB default of a fresh configuration.
    EXPECT_EQ(UpdaterConfig{}.max_package_bytes, std::uint64_t{1} << 30);
    // 256 KiB, large enough that the download arrives in more than one piece.
    const std::string package(256 * 1024, 'p');
    publish("0.2.0", package, store_);
    auto server = serve();
    ASSERT_TRUE(server);
    struct Case {
        std::string name;
        std::uint64_t bound;
        std::string error;  // empty: installed
    };
    const std::vector<Case> cases = {
        {"one byte over the bound", package.size() - 1, "The update server sent more than an update can hold."},
        {"exactly at the bound", package.size(), ""},
    };
    for (const auto& c : cases) {
        auto running = updater(server->base_url(), "0.1.0", "", c.bound);
        auto release = running->check();
        ASSERT_TRUE(release && release->has_value()) << c.name;
        auto installed = running->download_and_install(**release, {});
        // An installed package gives an empty string, matching a case whose expected error is
        // empty.
        EXPECT_EQ(installed ? std::string() : installed.error(), c.error) << c.name;
        // The program must hold the package exactly when the case expects an install.
        EXPECT_EQ(read_file(program_) == package, c.error.empty()) << c.name << ": the program was replaced";
        EXPECT_EQ(std::distance(fs::directory_iterator(program_.parent_path()), fs::directory_iterator()), 1)
            << c.name << ": a temporary file was left beside the program";
    }
}

// VmRSS or VmHWM of this process, in bytes.
std::size_t memory_figure(std::string_view name) {
    // Each line reads like "VmRSS:     5120 kB"; the number after the name and its colon is
    // parsed, leading spaces skipped and " kB" ignored, then multiplied by 1024, giving 5242880.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name)) return std::stoull(line.substr(name.size() + 1)) * 1024;
    ADD_FAILURE() << name << " not found in /proc/self/status";
    return 0;
}

TEST_F(UpdaterTest, ALargePackageStreamsThroughBoundedMemory) {
    // The package is 256 MiB, written one MiB at a time so the test itself never holds it whole.
    constexpr std::size_t kMiB = 1 << 20, kSize = 256 * kMiB;
    const fs::path package = work_ / "package-large";
    {
        std::ofstream out(package, std::ios::binary);
        std::string chunk(kMiB, '\0');
        for (std::size_t i = 0; i < kSize / kMiB; ++i) {
            // The first byte of each 4 KiB page gets the chunk index plus the page index, wrapping
            // as a char, so pages differ and the end of the file can be checked.
            for (std::size_t at = 0; at < chunk.size(); at += 4096) chunk[at] = static_cast<char>(i + at / 4096);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    devserver("--store " + store_.string() + " --publish-update " + package.string() + " --target linux --arch " +
              machine_arch() + " --version 0.3.0");
    // Only the server's copy is needed, so the local one is removed to save disk space.
    fs::remove(package);
    auto server = serve();
    ASSERT_TRUE(server);
    auto running = updater(server->base_url(), "0.1.0");
    auto release = running->check();
    ASSERT_TRUE(release && release->has_value());

    // The high-water mark starts again from here where the system allows it (it then counts this update only).
    std::ofstream("/proc/self/clear_refs") << "5";
    // The resident size before the install is the baseline for the allowed growth.
    const std::size_t idle = memory_figure("VmRSS:");
    auto installed = running->download_and_install(**release, {});
    const std::size_t peak = memory_figure("VmHWM:");
    ASSERT_TRUE(installed) << installed.error();
    // The install may add at most 64 MiB, a quarter of the package, over the baseline.
    EXPECT_LE(peak, idle + 64 * kMiB) << "idle " << idle / kMiB << " MiB, peak " << peak / kMiB << " MiB";
    std::printf("update of a 256 MiB package: idle %zu MiB, peak %zu MiB\n", idle / kMiB, peak / kMiB);

    // The size and the last MiB's content show that the whole package was written, not just its
    // first part.
    EXPECT_EQ(fs::file_size(program_), kSize);
    std::ifstream in(program_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(kSize - kMiB));
    std::string last(kMiB, '\0');
    in.read(last.data(), static_cast<std::streamsize>(last.size()));
    // In the last chunk, i is 255 and the page at kMiB - 4096 is page 255, so the expected byte is
    // 255 + 255 wrapped into a char.
    EXPECT_EQ(last[kMiB - 4096], static_cast<char>(kSize / kMiB - 1 + (kMiB - 4096) / 4096));
    EXPECT_EQ(std::distance(fs::directory_iterator(program_.parent_path()), fs::directory_iterator()), 1);
}

// A key of the configuration's form and a legacy signature ("Ed": the data itself signed) made here, as the server
// makes none of that kind.
struct LegacySigner {
    // Filled by libsodium in the constructor; each signer has a new key pair.
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    // An eight-byte key id, the same in the public key blob and in every signature, so key id
    // matching succeeds.
    std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";

    LegacySigner() {
        // libsodium must be initialised before it makes keys; a negative result fails the test.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key, secret_key);
    }
    std::string configured_key() const {
        // The blob is "Ed", the eight-byte key id and the 32-byte public key; it is base64-encoded
        // under a comment line, and that whole text is base64-encoded again.
        const std::string blob =
            "Ed" + key_id + std::string(reinterpret_cast<const char*>(public_key), sizeof public_key);
        return hy::core::base64("untrusted comment: minisign public key 0807060504030201\n" + hy::core::base64(blob) +
                                "\n");
    }
    std::string sign(std::string_view data) const {
        auto detached = [&](std::string_view bytes) {
            unsigned char signature[crypto_sign_BYTES];
            crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                 secret_key);
            return std::string(reinterpret_cast<const char*>(signature), sizeof signature);
        };
        // A legacy signature covers the data itself, not a hash of it, so checking it needs all of
        // the data at once.
        const std::string signature = detached(data);
        const std::string comment = "file:legacy";
        // The second signature covers the first signature followed by the trusted comment, as the
        // file's third and fourth lines.
        return hy::core::base64("untrusted comment: legacy\n" + hy::core::base64("Ed" + key_id + signature) +
                                "\ntrusted comment: " + comment + "\n" +
                                hy::core::base64(detached(signature + comment)) + "\n");
    }
};

TEST_F(UpdaterTest, ALegacySignatureIsCheckedOnlyOnAPackageSmallEnoughToHold) {
    const LegacySigner signer;
    const std::string key = signer.configured_key();
    // The made key must be accepted as a key before the signature cases mean anything.
    ASSERT_TRUE(is_public_key(key));
    const std::string small = "launcher 0.2.0";
    // Zeros of exactly the legacy bound, the largest data a legacy signature is checked on.
    const std::string at_bound(kMaxLegacySignedBytes, '\0');

    struct Case {
        std::string name;
        hy::core::SharedFile file;
        std::string signature;
        std::string error;  // empty: valid
    };
    // The over-bound file carries the small data's signature yet still gets the size error, so the
    // size is judged before any signature check.
    const std::vector<Case> cases = {
        {"small", file_holding("small", small), signer.sign(small), ""},
        {"small, other bytes", file_holding("other", "launcher 0.2.1"), signer.sign(small),
         "The update's signature is not valid."},
        {"exactly at the bound", file_holding("bound", "", at_bound.size()), signer.sign(at_bound), ""},
        {"one byte over the bound", file_holding("over", "", at_bound.size() + 1), signer.sign(small),
         std::string(kLegacyTooLarge)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.file) << c.name;
        auto verdict = verify_file_signature(key, *c.file, c.signature);
        EXPECT_EQ(verdict ? std::string() : verdict.error(), c.error) << c.name;
    }
}

TEST(UpdaterServiceTest, TheFeedAddressIsFilledAndChecked) {
    // Every placeholder is replaced wherever it appears, so {{current_version}} is filled twice
    // here.
    EXPECT_EQ(fill_feed_address("http://h/u/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}", "linux",
                                "x86_64", "0.1.0"),
              "http://h/u/linux/x86_64/0.1.0?v=0.1.0");
    // A fixed key in the configuration's form, used as given.
    const std::string key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODU4QkYxQjMwRkI4MEI1NwpSV1JYQzdnUHMvR0xoZG1jNGtxZEZ0cEVV"
        "L212Uk1VRi84cW5UY2pqT1cydE5zbXh4SWdrTWtYWgo=";
    ASSERT_TRUE(is_public_key(key));
    // Builds an updater with a fixed program path and architecture, varying only the address,
    // version and key.
    auto made = [&](std::string address, std::string version, std::string k) {
        return make_updater({.feed_address = address,
                             .public_key = k,
                             .current_version = version,
                             .program = "/opt/halcyra/halcyra-launcher",
                             .target = "linux",
                             .arch = "x86_64",
                             .limits = {}},
                            hy::core::posix_file_system());
    };
    EXPECT_TRUE(made("https://launcher.example/launcher/update/{{target}}/{{arch}}/{{current_version}}", "0.1.0", key));
    // No scheme, a scheme other than http or https, no host and an empty address are each refused
    // as a bad address with a message.
    for (std::string address : {"no address", "ftp://h/{{target}}", "http://", ""}) {
        auto bad = made(address, "0.1.0", key);
        ASSERT_FALSE(bad) << address;
        EXPECT_EQ(bad.error().kind, UpdaterError::Kind::BadAddress) << address;
        EXPECT_FALSE(bad.error().text.empty());
    }
    // A version that cannot be read as a version is refused with the Service kind, not as a bad
    // address.
    auto bad_version = made("http://h/{{current_version}}", "zero", key);
    ASSERT_FALSE(bad_version);
    EXPECT_EQ(bad_version.error().kind, UpdaterError::Kind::Service);
    // Cutting the first character of the key makes it no longer a key, so building fails.
    EXPECT_FALSE(made("http://h/{{current_version}}", "0.1.0", key.substr(1)));
}

}  // namespace
}  // namespace hy::shell
