// hy-pack from the outside: what it publishes installs byte for byte through the server, the same folder gives
// the same manifest, a second build writes only its new pieces, and bad input is refused before the store
// changes.
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment handed to the spawned hy-pack, declared here for posix_spawn.
extern char** environ;

#include "hy/core/manifest.hpp"
#include "hy/core/validate.hpp"
#include "hy/devserver/testing.hpp"

namespace hy::pack {
namespace {

namespace fs = std::filesystem;
using devserver::testing::http;
using devserver::testing::publish;
using devserver::testing::PublishOptions;
using devserver::testing::TestServer;
using nlohmann::json;

// The same seeded noise as in the cutting tests, as a string for writing files.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}

// Counts regular files anywhere under folder; under chunks/ this counts the stored pieces.
std::size_t count_files(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

class Publish : public ::testing::Test {
protected:
    // Each test gets its own root named by process id and test name, emptied first so a run that
    // died earlier leaves nothing behind.
    void SetUp() override {
        root = fs::temp_directory_path() / ("hy-pack-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        store = root / "store";
        src = root / "src";
        make_source();
    }
    // Five files totalling 551005 bytes: noise that zstd cannot shrink, a 200000-byte run of 'L'
    // that it can, a five-byte text and an empty file. The old folder is removed first, so files a
    // test added are gone.
    void make_source() {
        fs::remove_all(src);
        write("game.exe", noise(50000, 1));
        write("data/textures.pak", noise(300000, 2));
        write("data/level.bin", std::string(200000, 'L') + noise(1000, 3));
        write("readme.txt", "hello");
        write("empty.cfg", "");
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const std::string& path, const std::string& bytes) {
        fs::create_directories((src / path).parent_path());
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before a publish reads them.
        std::ofstream(src / path, std::ios::binary) << bytes;
    }
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Chunk bounds of 1K, 4K and 16K and a fixed creation time, so two runs on the same folder can
    // give identical manifests.
    PublishOptions options(const std::string& id, const fs::path& into) {
        return {.store = into,
                .folder = src,
                .id = id,
                .version = "1.0",
                .exe = "game.exe",
                .channel = "",
                .args = {"--min", "1K", "--avg", "4K", "--max", "16K", "--created-at", "2026-12-14T10:00:00Z"}};
    }
    // A failed publish fails the test and yields a null value, since "null" is parsed in place of
    // the missing output; a parse error gives a discarded value rather than an exception.
    json run(const PublishOptions& o) {
        auto out = publish(o);
        EXPECT_TRUE(out) << out.error();
        return json::parse(out.value_or("null"), nullptr, false);
    }

    fs::path root, store, src;
};

TEST_F(Publish, ServedBuildRebuildsTheFolderByteForByte) {
    auto o = options("b1", store);
    o.channel = "live";
    const json summary = run(o);
    EXPECT_EQ(summary["fileCount"], 5);
    // The sizes of the five source files; the empty one adds nothing.
    EXPECT_EQ(summary["totalSize"], 50000 + 300000 + 201000 + 5);

    auto server = TestServer::start({.store = store, .args = {}});
    ASSERT_TRUE(server) << server.error();
    auto token = (*server)->sign_in();
    ASSERT_TRUE(token) << token.error();
    const auto answer = http("GET", (*server)->base_url() + "/api/manifest/live", "", *token);
    ASSERT_EQ(answer.status, 200);
    auto manifest = core::manifest_from_json(answer.body);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(core::validate_manifest(*manifest), std::nullopt);
    // The chunking recorded in the manifest follows the --min, --avg and --max of options.
    EXPECT_EQ(manifest->chunking, (core::Chunking{"fastcdc", 1024, 4096, 16384, "sha256"}));
    EXPECT_EQ(manifest->createdAt, "2026-12-14T10:00:00Z");

    std::uint64_t stored = 0, compressed = 0;
    std::set<std::string> seen;
    for (const core::FileEntry& file : manifest->files) {
        std::string rebuilt;
        for (const core::ChunkRef& c : file.chunks) {
            const auto piece = http("GET", (*server)->base_url() + "/api/chunks/" + c.hash, "", *token);
            ASSERT_EQ(piece.status, 200);
            // The server sends a piece exactly as it is stored, so its length is the stored size.
            ASSERT_EQ(piece.body.size(), c.storedSize);
            // A piece shared by several files is counted once, matching a store that keeps each
            // hash once.
            if (seen.insert(c.hash).second) stored += c.storedSize;
            // Equal sizes mark a piece stored plain; any other is a zstd frame that must decode to
            // exactly c.size bytes.
            if (c.storedSize == c.size) {
                rebuilt += piece.body;
                continue;
            }
            ++compressed;
            std::string plain(c.size, '\0');
            EXPECT_EQ(ZSTD_decompress(plain.data(), plain.size(), piece.body.data(), piece.body.size()), c.size);
            rebuilt += plain;
        }
        EXPECT_EQ(rebuilt, read(src / file.path)) << file.path;
    }
    EXPECT_GT(compressed, 0u);  // the run of 'L' shrinks; the noise does not
    EXPECT_EQ(summary["storedSize"], stored);

    const json channels = json::parse(http("GET", (*server)->base_url() + "/api/channels", "", *token).body);
    EXPECT_EQ(channels["channels"][0]["build"]["storedSize"], stored);
    EXPECT_EQ(channels["channels"][0]["build"]["exe"], "game.exe");
}

TEST_F(Publish, SameFolderAndOptionsGiveTheSameManifest) {
    run(options("b1", store));
    // The same folder is published into a second store with one thread: the manifest bytes and the
    // piece count must not depend on the thread count.
    auto single = options("b1", root / "other");
    single.args.insert(single.args.end(), {"--threads", "1"});
    run(single);
    EXPECT_EQ(read(store / "builds/b1/manifest.json"), read(root / "other/builds/b1/manifest.json"));
    EXPECT_EQ(count_files(store / "chunks"), count_files(root / "other/chunks"));
}

TEST_F(Publish, SecondBuildWritesOnlyItsNewPieces) {
    const json first = run(options("b1", store));
    // In an empty store every piece is new, and each becomes one file under chunks/.
    EXPECT_EQ(first["newPieces"], first["pieces"]);
    const std::size_t before = count_files(store / "chunks");
    EXPECT_EQ(before, first["pieces"]);

    std::string pak = read(src / "data/textures.pak");
    // Content-defined cutting should leave the pieces after this insertion unchanged, so the
    // second build adds only the pieces around it and those of new.bin.
    pak.insert(1000, "a small insertion near the start");
    write("data/textures.pak", pak);
    write("data/new.bin", noise(20000, 9));
    const json second = run(options("b2", store));
    EXPECT_GT(second["newPieces"], 0);
    // New pieces must be under a quarter of all pieces: with a 4K average the build has over a
    // hundred, while the insertion and the 20000-byte new.bin add only a few.
    EXPECT_LT(second["newPieces"].get<int>() * 4, second["pieces"].get<int>());
    EXPECT_EQ(count_files(store / "chunks"), before + second["newPieces"].get<std::size_t>());
}

TEST_F(Publish, BadInputIsRefusedAndTheStoreKeepsNoBuild) {
    // Publishes "taken" first so the "id taken" case meets an existing build.
    run(options("taken", store));
    struct Case {
        const char* name;
        std::function<void(PublishOptions&)> change;
        const char* error;
    };
    // Each case changes the options or the source folder and names a part of the error text it
    // expects; "case twins" adds README.txt beside readme.txt.
    const Case cases[] = {
        {"missing folder", [&](PublishOptions& o) { o.folder = root / "nope"; }, "does not exist"},
        {"exe not a file", [](PublishOptions& o) { o.exe = "missing.exe"; }, "is not among the files"},
        {"device name", [&](PublishOptions&) { write("aux.txt", "x"); }, "launcher refuses that path"},
        {"bad character", [&](PublishOptions&) { write("a<b", "x"); }, "launcher refuses that path"},
        {"records folder", [&](PublishOptions&) { write(".vantor/state.json", "x"); }, "launcher refuses that path"},
        {"case twins", [&](PublishOptions&) { write("README.txt", "x"); }, "differ only in letter case"},
        {"symbolic link", [&](PublishOptions&) { fs::create_symlink("game.exe", src / "link.exe"); }, "symbolic link"},
        {"id taken", [](PublishOptions& o) { o.id = "taken"; }, "already has a build"},
        {"bad id", [](PublishOptions& o) { o.id = "../x"; }, "build id"},
        {"unknown channel", [](PublishOptions& o) { o.channel = "beta"; }, "no channel"},
        {"piece too large",
         [](PublishOptions& o) {
             // Replaces all extra arguments, so only the 9M maximum stands, above the 8388608-byte
             // limit the error names.
             o.args = {"--max", "9M"};
         },
         "8388608"},
        // The launcher reads every text of a build as UTF-8; one that is not would break its whole build list.
        {"version not UTF-8", [](PublishOptions& o) { o.version = "1.0\xFF"; }, "--version is not valid UTF-8"},
        {"notes not UTF-8",
         [](PublishOptions& o) {
             o.args.insert(o.args.end(), {"--notes", "caf\xC3"});
         },
         "--notes is not valid UTF-8"},
        {"exe not UTF-8", [](PublishOptions& o) { o.exe = "game\xC0\xAE.exe"; }, "--exe is not valid UTF-8"},
        {"created-at not UTF-8",
         [](PublishOptions& o) {
             // A created-at with a byte that is not UTF-8 is refused as not being a time.
             o.args = {"--created-at", "2026-12-14T10:00:00\xFFZ"};
         },
         "--created-at must be a time"},
        {"created-at not a time",
         [](PublishOptions& o) {
             o.args = {"--created-at", "next week"};
         },
         "--created-at must be a time"},
        // The name is shown with U+FFFD in place of the byte that is not UTF-8.
        {"file name not UTF-8", [&](PublishOptions&) { write("data/bad\xFF.bin", "x"); },
         "\"data/bad\xEF\xBF\xBD.bin\" is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        // Each case starts from the five original files, because several cases add files to the
        // folder.
        make_source();
        auto o = options("fresh", store);
        c.change(o);
        auto out = publish(o);
        ASSERT_FALSE(out) << c.name;
        EXPECT_NE(out.error().find(c.error), std::string::npos) << c.name << ": " << out.error();
        // The error must report that hy-pack exited with code 1.
        EXPECT_NE(out.error().find("failed with code 1:"), std::string::npos) << c.name << ": " << out.error();
        // Neither the build nor its staging folder may be left in the store.
        EXPECT_FALSE(fs::exists(store / "builds/fresh")) << c.name;
        EXPECT_FALSE(fs::exists(store / "builds/.fresh.tmp-write")) << c.name;
    }
}

// Temporary pieces under the store's chunks folder.
std::vector<fs::path> temporaries(const fs::path& store) {
    // The error_code forms of the iterator keep a missing chunks folder from throwing; the list
    // then stays empty.
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(store / "chunks", error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".tmp-write") found.push_back(it->path());
    }
    return found;
}

TEST_F(Publish, AnInterruptedRunLeavesNoBuildAndTheCleanUpTakesItsLeftovers) {
    fs::remove_all(src);
    // 16 MiB of noise with 4K to 64K pieces and two threads, so the run is still writing pieces
    // when the test looks.
    write("game.exe", noise(16 << 20, 7));
    // Killed once a temporary piece holds bytes, as a crash or a pulled plug would stop it. (A temporary only just
    // created may still be empty, and the clean-up would then free nothing to count.)
    const std::string pack = devserver::testing::pack_path();
    std::vector<std::string> argv = {pack,        "--store", store.string(), "--src",     src.string(), "--id", "b1",
                                     "--version", "1",       "--exe",        "game.exe",  "--min",      "4K",   "--avg",
                                     "16K",       "--max",   "64K",          "--threads", "2"};
    std::vector<char*> args;
    // posix_spawn takes a null-terminated array of mutable C strings, here pointing into argv.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, pack.c_str(), nullptr, nullptr, args.data(), environ), 0);
    int status = 0;
    bool ended = false;
    const auto holds_bytes = [&] {
        for (const fs::path& path : temporaries(store)) {
            std::error_code error;
            const auto size = fs::file_size(path, error);
            if (!error && size > 0) return true;
        }
        return false;
    };
    // Polls every millisecond; a non-blocking waitpid notices if hy-pack ended before any
    // temporary held bytes.
    while (!holds_bytes()) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // If hy-pack had finished first, there would be no leftover to clean up.
    ASSERT_FALSE(ended) << "hy-pack ended before it wrote a piece";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // SIGKILL gives hy-pack no chance to tidy up, so its temporary pieces stay.
    ASSERT_FALSE(temporaries(store).empty());
    // The staging folder is renamed only at the end of publishing, so no build exists.
    EXPECT_FALSE(fs::exists(store / "builds/b1"));

    auto server = TestServer::start({.store = store, .args = {}});
    ASSERT_TRUE(server) << server.error();
    // The clean-up is called as the administrator.
    auto admin = (*server)->sign_in(devserver::testing::kAdmin);
    ASSERT_TRUE(admin) << admin.error();
    const auto cleaned = http("POST", (*server)->base_url() + "/api/admin/gc", "", *admin);
    ASSERT_EQ(cleaned.status, 200) << cleaned.body;
    // Every leftover temporary is gone, and its bytes are counted in bytesFreed.
    EXPECT_EQ(temporaries(store), std::vector<fs::path>());
    EXPECT_GT(json::parse(cleaned.body)["bytesFreed"].get<std::uint64_t>(), 0u);

    // The id was never taken.
    auto again = options("b1", store);
    // Replacing the arguments drops the fixed creation time; the id b1 must still be free.
    again.args = {"--min", "4K", "--avg", "16K", "--max", "64K"};
    run(again);
    EXPECT_TRUE(fs::exists(store / "builds/b1/build.json"));
}

}  // namespace
}  // namespace hy::pack
