// Whole-folder scenarios of `run_install`: a real folder, an in-process piece source, and after every job the
// folder's files against the build, the report's counters, the progress record and the install records.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "faulty_files.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/core/validate.hpp"
#include "scenario.hpp"

namespace hy::test {
namespace {

using core::InstallError;
using core::JobPhase;
using core::JobReport;

constexpr std::size_t P = kTestPieceSize;

std::string describe(const std::expected<JobReport, InstallError>& result) {
    return result ? core::job_report_to_json(*result) : core::install_error_message(result.error());
}

Build version1() {
    return make_build("v1",
                      {{"Game/Bin/Game.exe", filler(3 * P + 100, 1)},
                       {"Game/Data/a.pak", filler(5 * P, 2, true)},
                       {"readme.txt", "hello\n"},
                       {"Game/Config/empty.cfg", ""}},
                      "game/bin/GAME.EXE");
}

std::size_t distinct_pieces(const Build& build) { return build.store.size(); }

bool executable(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

void expect_records(const fs::path& folder, const Build& build) {
    const auto manifest = core::read_installed_manifest(folder, core::posix_file_system());
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(*manifest, build.manifest);
    const auto state = read_state(folder);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->build, build.manifest.id);
    EXPECT_EQ(state->files.size(), build.manifest.files.size());
    for (const auto& file : build.manifest.files) {
        const auto entry = state->files.find(core::lowercase_ascii(file.path));
        ASSERT_NE(entry, state->files.end()) << file.path;
        const auto meta = core::posix_file_system().metadata(core::install_path(folder, file.path));
        ASSERT_TRUE(meta.has_value());
        EXPECT_EQ(entry->second, (core::FileState{file.size, meta->mtime_ns, file.sha256})) << file.path;
    }
}

class EngineInstall : public ::testing::Test {
protected:
    ScratchDir temp;
    fs::path folder = temp / "LIVE";
};

TEST_F(EngineInstall, FreshInstallWritesTheBuildAndItsRecords) {
    const Build build = version1();
    MemorySource source(build);
    core::JobProgress progress;
    const auto result = install(folder, build, source, progress);
    ASSERT_TRUE(result.has_value()) << describe(result);

    std::string why;
    EXPECT_TRUE(holds_build(folder, build, &why)) << why;
    EXPECT_EQ(*result, (JobReport{build.stored_bytes(), distinct_pieces(build), 0, 0, 4, 0, 0}));
    EXPECT_EQ(source.calls(), distinct_pieces(build));
    EXPECT_EQ(progress.load_phase(), JobPhase::Done);
    EXPECT_EQ(progress.workTotal.load(), plain_bytes(build.manifest));
    EXPECT_EQ(progress.workDone.load(), plain_bytes(build.manifest));
    EXPECT_EQ(progress.downloadTotal.load(), build.stored_bytes());
    EXPECT_EQ(progress.downloaded.load(), build.stored_bytes());
    EXPECT_EQ(progress.filesTotal.load(), 4u);
    EXPECT_EQ(progress.filesChecked.load(), 4u);
    expect_records(folder, build);
    // The executable is named with other letter case; it alone may be started.
    EXPECT_TRUE(executable(folder / "Game/Bin/Game.exe"));
    EXPECT_FALSE(executable(folder / "Game/Data/a.pak"));
    EXPECT_FALSE(executable(folder / "readme.txt"));
}

TEST_F(EngineInstall, ReinstallOverAnUntouchedInstallPlansNothing) {
    const Build build = version1();
    ASSERT_TRUE(install(folder, build).has_value());
    const auto before = read_state(folder);

    MemorySource source(build);
    core::JobProgress progress;
    const auto result = install(folder, build, source, progress);
    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_EQ(*result, (JobReport{0, 0, 0, 0, 0, 4, 0}));
    EXPECT_EQ(source.calls(), 0u);
    EXPECT_EQ(progress.workTotal.load(), 0u);
    EXPECT_EQ(progress.downloadTotal.load(), 0u);
    EXPECT_EQ(progress.load_phase(), JobPhase::Done);
    EXPECT_EQ(read_state(folder), before);
    expect_records(folder, build);
}

// A damaged byte is found by a full verification, and also without one when the file's time no longer matches
// its record. Either way the one piece is fetched again and written in place.
TEST_F(EngineInstall, VerificationFindsAndMendsAFlippedByte) {
    for (const bool verifyAll : {true, false}) {
        SCOPED_TRACE(verifyAll ? "verifyAll" : "record mismatch");
        const Build build = version1();
        ASSERT_TRUE(install(folder, build).has_value());
        const fs::path exe = folder / "Game/Bin/Game.exe";
        std::string damaged = read_file(exe);
        damaged[P + 7] ^= 0x40;
        write_file(exe, damaged);
        fs::last_write_time(exe, fs::last_write_time(exe) + std::chrono::seconds(3));

        MemorySource source(build);
        core::JobProgress progress;
        const auto result = install(folder, build, source, progress, {.verifyAll = verifyAll});
        ASSERT_TRUE(result.has_value()) << describe(result);
        std::string why;
        EXPECT_TRUE(holds_build(folder, build, &why)) << why;
        const auto& broken = build.manifest.files[0].chunks[1];
        EXPECT_EQ(source.calls(), 1u);
        EXPECT_EQ(source.calls(broken.hash), 1u);
        const std::uint64_t checked = verifyAll ? plain_bytes(build.manifest) : build.manifest.files[0].size;
        EXPECT_EQ(*result, (JobReport{broken.storedSize, 1, 0, checked - broken.size, 0, verifyAll ? 0u : 3u, 0}));
        // The install record vouches for every digest, so nothing was expected to be downloaded.
        EXPECT_EQ(progress.downloadTotal.load(), 0u);
        EXPECT_EQ(progress.workTotal.load(), checked);
        expect_records(folder, build);
        fs::remove_all(folder);
    }
}

TEST_F(EngineInstall, VerifyingACorrectInstallChangesNothing) {
    const Build build = version1();
    ASSERT_TRUE(install(folder, build).has_value());
    MemorySource source(build);
    core::JobProgress progress;
    const auto result = install(folder, build, source, progress, {.verifyAll = true});
    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_EQ(*result, (JobReport{0, 0, 0, plain_bytes(build.manifest), 0, 0, 0}));
    EXPECT_EQ(source.calls(), 0u);
    expect_records(folder, build);
}

// Someone else writes to a file after the job has written or checked it, before the records are saved. The new
// record must not vouch for bytes nobody checked: it keeps the file's time from before the change, so the next
// job looks at the file again and mends it. Both for a file only checked in place and one made anew.
TEST_F(EngineInstall, AFileChangedFromOutsideAfterItsCheckIsNotVouchedFor) {
    // Changes a.pak (or its partial file, before the renames) at the first file operation of finishing.
    class ChangedWhileFinishing : public core::ForwardingFileSystem {
    public:
        ChangedWhileFinishing(const fs::path& file, const core::JobProgress& progress)
            : ForwardingFileSystem(core::posix_file_system()), file_(file), progress_(progress) {}
        core::IoResult<core::Metadata> metadata(const fs::path& path) override {
            change();
            return ForwardingFileSystem::metadata(path);
        }
        core::IoResult<> rename_over(const fs::path& from, const fs::path& to) override {
            change();
            return ForwardingFileSystem::rename_over(from, to);
        }
        core::IoResult<core::SharedFile> create_truncate(const fs::path& path) override {
            change();
            return ForwardingFileSystem::create_truncate(path);
        }
        core::IoResult<> create_directories(const fs::path& path) override {
            change();
            return ForwardingFileSystem::create_directories(path);
        }
        std::atomic<bool> changed = false;

    private:
        // Renames run on several threads: the first one in makes the change, and the others wait for it to be
        // made, so that no file of the job is looked at or moved while it is half made.
        void change() {
            if (progress_.load_phase() != JobPhase::Finalizing) return;
            std::call_once(once_, [&] {
                const fs::path path = fs::exists(file_) ? file_ : core::part_path(file_);
                std::string bytes = read_file(path);
                bytes[P + 3] ^= 0x20;
                write_file(path, bytes);
                fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
                changed = true;
            });
        }
        fs::path file_;
        const core::JobProgress& progress_;
        std::once_flag once_;
    };

    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "checked in place" : "made anew");
        const Build build = version1();
        if (verify) {
            ASSERT_TRUE(install(folder, build).has_value());
        }
        MemorySource source(build);
        core::JobProgress progress;
        ChangedWhileFinishing files(folder / "Game/Data/a.pak", progress);
        ASSERT_TRUE(install(folder, build, source, progress, {.verifyAll = verify}, files).has_value());
        ASSERT_TRUE(files.changed);

        MemorySource again(build);
        core::JobProgress next;
        const auto result = install(folder, build, again, next);
        ASSERT_TRUE(result.has_value()) << describe(result);
        std::string why;
        EXPECT_TRUE(holds_build(folder, build, &why)) << why;
        EXPECT_EQ(again.calls(), 1u);
        expect_records(folder, build);
        fs::remove_all(folder);
    }
}

// Nothing is flushed file by file: one flush of the file system covers every file the new record vouches for
// and the previous one did not (written, moved into place, or only checked but possibly left unwritten by a
// killed job), after the renames. Only without such a flush, or when it fails, are those files flushed one by
// one, and then the first failing one in manifest order is named; when none fails, the folder is. A job that
// vouches for nothing new (a verify of a complete install) flushes nothing. The executable gets its permission
// back whenever the job succeeds.
TEST_F(EngineInstall, TheFileSystemIsFlushedOnceAndAFailureIsNamedFileByFile) {
    const Build build = version1();
    ASSERT_TRUE(install(folder, build).has_value());
    const fs::path exe = folder / "Game/Bin/Game.exe";
    const std::string sentence = "Input/output error (os error 5)";
    const std::string aPak = "Could not save " + (folder / "Game/Data/a.pak").string() + ": " + sentence;
    enum class Change { None, Damage, Touch };  // before the job: a.pak gets a wrong byte; readme.txt a new time
    struct Case {
        const char* name;
        bool verifyAll;
        Change change;
        bool noFileSystemFlush;
        bool failFileSystemFlush;
        std::set<std::string> failFlushOf;
        std::uint64_t fileSystemFlushes;
        std::uint64_t fileFlushes;
        std::string error;  // empty: the job succeeds
    };
    const std::set<std::string> all{"Game.exe", "a.pak", "readme.txt", "empty.cfg"};
    const Case cases[] = {
        {"verify of a complete install: no flush", true, Change::None, false, false, all, 0, 0, ""},
        {"nothing new: no flush", false, Change::None, false, false, all, 0, 0, ""},
        {"a checked file no record vouches for: one flush", true, Change::Touch, false, false, all, 1, 0, ""},
        {"mended: one flush", true, Change::Damage, false, false, all, 1, 0, ""},
        {"no batched flush: the file on its own", false, Change::Touch, true, false, {}, 0, 1, ""},
        {"no batched flush: the failing file", true, Change::Damage, true, false, {"a.pak"}, 0, 1, aPak},
        {"failed flush: the failing file", true, Change::Damage, false, true, {"a.pak"}, 1, 1, aPak},
        {"failed flush: no file fails, the folder",
         true,
         Change::Damage,
         false,
         true,
         {},
         1,
         1,
         "Could not save " + folder.string() + ": " + sentence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::permissions(exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::remove);
        if (c.change == Change::Damage) {
            std::string damaged = read_file(folder / "Game/Data/a.pak");
            damaged[2 * P + 3] ^= 0x01;
            write_file(folder / "Game/Data/a.pak", damaged);
        } else if (c.change == Change::Touch) {
            fs::last_write_time(folder / "readme.txt",
                                fs::last_write_time(folder / "readme.txt") + std::chrono::seconds(1));
        }
        FaultyFiles files;
        files.noFileSystemFlush = c.noFileSystemFlush;
        files.failFileSystemFlush = c.failFileSystemFlush;
        files.failFlushOf = c.failFlushOf;
        MemorySource source(build);
        core::JobProgress progress;
        const auto result = install(folder, build, source, progress, {.verifyAll = c.verifyAll}, files);
        EXPECT_EQ(files.fileSystemFlushes.load(), c.fileSystemFlushes);
        EXPECT_EQ(files.flushes.load(), c.fileFlushes);
        if (!c.error.empty()) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(core::install_error_message(result.error()), c.error);
            EXPECT_EQ(progress.load_phase(), JobPhase::Finalizing);
            ASSERT_TRUE(install(folder, build).has_value());  // puts the install right for the next case
            continue;
        }
        ASSERT_TRUE(result.has_value()) << describe(result);
        EXPECT_EQ(result->verifiedBytes > 0, c.verifyAll || c.change != Change::None);
        if (c.verifyAll) {
            EXPECT_TRUE(executable(exe));
        }
        expect_records(folder, build);
        std::string why;
        EXPECT_TRUE(holds_build(folder, build, &why)) << why;
    }
}

// Present targets are opened together; the failure reported is the first in manifest order, every time.
TEST_F(EngineInstall, AFailedOpenOfPresentTargetsNamesTheFirstInManifestOrder) {
    const Build build = version1();
    ASSERT_TRUE(install(folder, build).has_value());
    for (int round = 0; round < 20; ++round) {
        FaultyFiles files;
        files.failOpenWriteOf = {"readme.txt", "a.pak", "empty.cfg"};
        MemorySource source(build);
        core::JobProgress progress;
        const auto result = install(folder, build, source, progress, {.workers = 8, .verifyAll = true}, files);
        ASSERT_FALSE(result.has_value());
        const std::string text = core::install_error_message(result.error());
        ASSERT_TRUE(text.starts_with("Could not open " + (folder / "Game/Data/a.pak").string() + ": ")) << text;
        EXPECT_EQ(progress.load_phase(), JobPhase::Checking);
    }
    EXPECT_EQ(core::read_installed_manifest(folder, core::posix_file_system()), build.manifest);
}

// Partial files are made together, yet the failure reported is the first in manifest order, whatever made it:
// a folder that cannot be made, a partial file that cannot be created or sized. Nothing is transferred.
TEST_F(EngineInstall, AFailureToMakePartialFilesNamesTheFirstInManifestOrder) {
    const Build build = make_build("v1", {{"A/one.pak", filler(P, 1)},
                                          {"B/two.pak", filler(P, 2)},
                                          {"C/three.pak", filler(P, 3)},
                                          {"C/four.pak", filler(P, 4)}});
    const std::string text = ": " + core::IoFailure::os(EACCES).text;
    struct Case {
        std::set<std::string> failFolderOf, failCreateOf, failSizeOf;
        std::string expected;
    };
    const Case cases[] = {
        {{}, {"four.pak", "two.pak"}, {}, "Could not create " + (folder / "B/two.pak.vtpart").string() + text},
        {{},
         {"three.pak"},
         {"two.pak", "four.pak"},
         "Could not size " + (folder / "B/two.pak.vtpart").string() + ": " + core::IoFailure::os(EFBIG).text},
        {{"C"}, {"two.pak"}, {}, "Could not create " + (folder / "B/two.pak.vtpart").string() + text},
        {{"B"}, {"three.pak"}, {"four.pak"}, "Could not create " + (folder / "B").string() + text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        for (int round = 0; round < 10; ++round) {
            fs::remove_all(folder);
            FaultyFiles files;
            files.failFolderOf = c.failFolderOf;
            files.failCreateOf = c.failCreateOf;
            files.failSizeOf = c.failSizeOf;
            MemorySource source(build);
            core::JobProgress progress;
            const auto result = install(folder, build, source, progress, {.workers = 8}, files);
            ASSERT_FALSE(result.has_value());
            ASSERT_EQ(core::install_error_message(result.error()), c.expected);
            EXPECT_EQ(progress.load_phase(), JobPhase::Checking);
            EXPECT_EQ(source.calls(), 0u);
        }
    }
}

// The file grew at its start: its old pieces now lie one piece further on, and all of them come from the old
// target; only the new piece is downloaded, and only it was expected to be. When the old target cannot be opened
// (deleted after planning), its pieces are downloaded instead and nothing fails.
TEST_F(EngineInstall, UpdateReusesContentThatMovedInsideAGrownFile) {
    const std::string old = filler(3 * P, 7);
    const Build v1 = make_build("v1", {{"Game/Bin/Game.exe", "exe"}, {"Data/big.pak", old}});
    const std::string head = filler(P, 8);
    const Build v2 = make_build("v2", {{"Game/Bin/Game.exe", "exe"}, {"Data/big.pak", head + old}});
    const auto& fresh = v2.manifest.files[1].chunks[0];
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "old target unreadable" : "old target readable");
        fs::remove_all(folder);
        ASSERT_TRUE(install(folder, v1).has_value());
        FaultyFiles files;
        if (unreadable) files.failOpenReadOf = "big.pak";
        MemorySource source(v2);
        core::JobProgress progress;
        const auto result = install(folder, v2, source, progress, {}, files);
        ASSERT_TRUE(result.has_value()) << describe(result);
        std::string why;
        EXPECT_TRUE(holds_build(folder, v2, &why)) << why;
        EXPECT_EQ(progress.downloadTotal.load(), fresh.storedSize);
        if (unreadable) {
            EXPECT_EQ(source.calls(), 4u);
            EXPECT_EQ(result->reusedBytes, 0u);
            EXPECT_EQ(result->downloadedChunks, 4u);
        } else {
            EXPECT_EQ(source.calls(), 1u);
            EXPECT_EQ(source.calls(fresh.hash), 1u);
            EXPECT_EQ(*result, (JobReport{fresh.storedSize, 1, 3 * P, 0, 1, 1, 0}));
        }
        expect_records(folder, v2);
    }
}

TEST_F(EngineInstall, APieceSharedByThreeFilesIsDownloadedOnce) {
    const std::string shared = filler(P, 11);
    const Build build = make_build(
        "v1", {{"a.bin", shared + filler(P, 12)}, {"b/b.bin", filler(P, 13) + shared + shared}, {"c/c.bin", shared}});
    MemorySource source(build);
    core::JobProgress progress;
    const auto result = install(folder, build, source, progress);
    ASSERT_TRUE(result.has_value()) << describe(result);
    std::string why;
    EXPECT_TRUE(holds_build(folder, build, &why)) << why;
    const std::string name = sha256_of(shared);
    EXPECT_EQ(source.calls(name), 1u);
    EXPECT_EQ(result->downloadedChunks, 3u);
    EXPECT_EQ(result->reusedBytes, 3 * P);
    EXPECT_EQ(result->downloadedBytes, build.stored_bytes());
    EXPECT_EQ(progress.downloadTotal.load(), build.stored_bytes());
    EXPECT_EQ(progress.workTotal.load(), 6 * P);
}

TEST_F(EngineInstall, FilesThatLeftTheBuildGoWithTheirEmptiedFolders) {
    const Build v1 = make_build("v1", {{"Game.exe", "exe"},
                                       {"Data/Old.pak", filler(P, 1)},
                                       {"Data/keep.pak", filler(P, 2)},
                                       {"Old/Deep/x.bin", filler(10, 3)}});
    ASSERT_TRUE(install(folder, v1).has_value());
    write_file(folder / "Data/Old.pak.vtpart", "half");
    write_file(folder / "Saves/slot1.sav", "player data");
    const Build v2 = make_build("v2", {{"Game.exe", "exe"}, {"Data/keep.pak", filler(P, 2)}, {"Data/new.pak", "n"}});

    const auto result = install(folder, v2);
    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_EQ(result->filesDeleted, 2u);
    EXPECT_EQ(result->filesWritten, 1u);
    EXPECT_EQ(result->filesSkipped, 2u);
    EXPECT_FALSE(fs::exists(folder / "Old"));
    EXPECT_TRUE(fs::is_directory(folder / "Data"));
    EXPECT_FALSE(fs::exists(folder / "Data/Old.pak.vtpart"));
    // Files that no manifest lists are the player's.
    EXPECT_EQ(read_file(folder / "Saves/slot1.sav"), "player data");
    fs::remove_all(folder / "Saves");
    std::string why;
    EXPECT_TRUE(holds_build(folder, v2, &why)) << why;
    expect_records(folder, v2);
}

// manifest.json is read without the path rule; a hand-edited one must not make an update delete outside the
// install folder.
TEST_F(EngineInstall, APreviousPathTheRuleRefusesIsNeverDeleted) {
    const Build v1 = make_build("v1", {{"Game.exe", "exe"}});
    ASSERT_TRUE(install(folder, v1).has_value());
    core::Manifest edited = v1.manifest;
    edited.files.push_back(core::FileEntry{"../outside.txt", 4, sha256_of("mine"), {}});
    write_file(folder / ".vantor/manifest.json", core::manifest_to_json(edited));
    write_file(temp.path() / "outside.txt", "mine");

    const Build v2 = make_build("v2", {{"Game.exe", "exe2"}});
    const auto result = install(folder, v2);
    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_EQ(result->filesDeleted, 0u);
    EXPECT_EQ(read_file(temp.path() / "outside.txt"), "mine");
}

// A link planted where a partial file belongs is removed and the partial file made anew: nothing is written
// through it, the target becomes a regular file and its record holds the real size.
TEST_F(EngineInstall, APlantedLinkAtAPartialFileIsReplacedNotFollowed) {
    const std::string elsewhere(40, 'o');
    write_file(temp / "elsewhere.bin", elsewhere);
    fs::create_directories(folder);
    fs::create_symlink(temp / "elsewhere.bin", folder / "a.bin.vtpart");
    const Build build = make_build("v1", {{"a.bin", filler(9000, 7)}});

    const auto result = install(folder, build);
    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_EQ(read_file(temp / "elsewhere.bin"), elsewhere);
    EXPECT_FALSE(fs::is_symlink(folder / "a.bin"));
    std::string why;
    EXPECT_TRUE(holds_build(folder, build, &why)) << why;
    expect_records(folder, build);
}

// Updates in which a file becomes a folder and a folder becomes a file, and back: the departed file that stands
// in the way goes first. A folder left to be a file keeps its bytes for reuse until the renames.
TEST_F(EngineInstall, AFileBecomesAFolderAndAFolderBecomesAFile) {
    const Build v1 =
        make_build("v1", {{"Game.exe", "exe"}, {"x", filler(P, 1)}, {"D/y", filler(P + 5, 2)}, {"D/z", "z"}});
    const Build v2 = make_build("v2", {{"Game.exe", "exe"}, {"x/inner", filler(P, 3)}, {"D", filler(P + 5, 2)}});
    ASSERT_TRUE(install(folder, v1).has_value());

    auto result = install(folder, v2);
    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_EQ(result->filesDeleted, 3u);
    EXPECT_EQ(result->reusedBytes, P + 5) << "D's pieces come from D/y";
    std::string why;
    EXPECT_TRUE(holds_build(folder, v2, &why)) << why;
    expect_records(folder, v2);

    result = install(folder, v1);
    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_EQ(result->filesDeleted, 2u);
    EXPECT_TRUE(holds_build(folder, v1, &why)) << why;

    // A folder that still holds the player's own file cannot become a file; the file stays.
    ASSERT_TRUE(install(folder, make_build("v3", {{"Game.exe", "exe"}, {"E/f", "f"}})).has_value());
    write_file(folder / "E/mine.txt", "mine");
    result = install(folder, make_build("v4", {{"Game.exe", "exe"}, {"E", "e"}}));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(core::install_error_message(result.error()).starts_with("Could not replace " + (folder / "E").string()))
        << describe(result);
    EXPECT_EQ(read_file(folder / "E/mine.txt"), "mine");
}

// The working folder for the length of a test.
class InFolder {
public:
    explicit InFolder(const fs::path& path) : before_(fs::current_path()) { fs::current_path(path); }
    ~InFolder() { fs::current_path(before_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path before_;
};

TEST_F(EngineInstall, AnInstallFolderGivenAsDotStillLosesItsEmptiedFolders) {
    fs::create_directories(folder);
    const InFolder here(folder);
    const Build v1 = make_build("v1", {{"Game.exe", "exe"}, {"Old/Deep/x.bin", "x"}});
    ASSERT_TRUE(install(".", v1).has_value());
    const auto result = install(".", make_build("v2", {{"Game.exe", "exe"}}));
    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_EQ(result->filesDeleted, 1u);
    EXPECT_FALSE(fs::exists(folder / "Old"));
    EXPECT_TRUE(fs::exists(folder / "Game.exe"));
}

// What the source answers for one piece, and how the job ends.
struct SourceCase {
    const char* name;
    std::vector<MemorySource::Answer> answers;
    std::optional<InstallError> failure;  // none: the job succeeds
    std::size_t calls;
};

TEST_F(EngineInstall, SourceFailuresEndTheJobAsTheyShould) {
    using core::FetchError;
    const std::string kept = filler(2 * P, 5, true);  // compressible: its pieces travel as zstd frames
    const Build build = make_build("v1", {{"Game.exe", kept}});
    const auto& piece = build.manifest.files[0].chunks[1];
    ASSERT_LT(piece.storedSize, piece.size);
    const std::string right = build.store.at(piece.hash);
    const std::string garbage(piece.storedSize, 'x');
    const std::string wrong = build.store.at(build.manifest.files[0].chunks[0].hash);

    const std::vector<SourceCase> cases = {
        {"missing",
         {FetchError{FetchError::MissingChunk{}}},
         InstallError{InstallError::Failed{std::string(core::kMissingChunkText)}},
         1},
        {"signed out", {FetchError{FetchError::SignInExpired{}}}, InstallError{InstallError::SignInExpired{}}, 1},
        {"source reason",
         {FetchError{FetchError::Failed{"The server did not answer."}}},
         InstallError{InstallError::Failed{"The server did not answer."}},
         1},
        {"never decompresses",
         {MemorySource::Bytes{garbage}, MemorySource::Bytes{garbage}, MemorySource::Bytes{garbage}},
         InstallError{InstallError::Failed{std::string(core::kThreeFailedChecksText)}},
         3},
        {"wrong twice then right", {MemorySource::Bytes{wrong}, MemorySource::Bytes{garbage}}, std::nullopt, 3},
        {"two frames", {MemorySource::Bytes{right + right}}, std::nullopt, 2},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        MemorySource source(build);
        source.script(piece.hash, c.answers);
        core::JobProgress progress;
        const auto result = install(folder, build, source, progress);
        EXPECT_EQ(source.calls(piece.hash), c.calls);
        if (c.failure) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.failure) << core::install_error_message(result.error());
            EXPECT_EQ(progress.load_phase(), JobPhase::Transferring);
            EXPECT_FALSE(core::read_installed_manifest(folder, core::posix_file_system()).has_value());
            EXPECT_TRUE(fs::exists(folder / "Game.exe.vtpart"));
        } else {
            ASSERT_TRUE(result.has_value()) << describe(result);
            EXPECT_EQ(result->downloadedBytes, build.stored_bytes());  // only answers that were used
            EXPECT_EQ(result->downloadedChunks, 2u);
            std::string why;
            EXPECT_TRUE(holds_build(folder, build, &why)) << why;
        }
    }
}

// A source that gives up because the player stopped the job makes the job read as stopped; a lost sign-in or a
// missing piece that it reports at the same moment keeps its own meaning.
TEST_F(EngineInstall, ASourceFailingAtAStopReadsAsStoppedOnlyWhenItGaveUp) {
    const Build build = make_build("v1", {{"Game.exe", filler(P, 3)}});
    const std::pair<core::FetchError, InstallError> cases[] = {
        {{core::FetchError::Failed{"The download was cancelled."}}, {InstallError::Stopped{}}},
        {{core::FetchError::SignInExpired{}}, {InstallError::SignInExpired{}}},
        {{core::FetchError::MissingChunk{}}, {InstallError::Failed{std::string(core::kMissingChunkText)}}},
    };
    for (const auto& [fetchError, expected] : cases) {
        MemorySource source(build);
        source.fail_all(fetchError);
        JobOptions job{.workers = 1};
        source.on_answer([cancel = job.cancel](std::size_t) { cancel->request_stop(); });
        core::JobProgress progress;
        const auto result = install(folder, build, source, progress, job);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), expected) << core::install_error_message(result.error());
    }
}

// Reads that come back short are read on until each piece is whole, wherever the engine reads: its own partial
// files, present targets and reuse places.
TEST_F(EngineInstall, ShortReadsChangeNothing) {
    const Build v1 = version1();
    ASSERT_TRUE(install(folder, v1).has_value());
    FaultyFiles files;
    files.shortReads = 7;
    const Build v2 = make_build("v2", {{"Game/Bin/Game.exe", filler(P, 9) + filler(3 * P + 100, 1)},
                                       {"Game/Data/a.pak", filler(5 * P, 2, true)}});
    MemorySource source(v2);
    core::JobProgress progress;
    const auto update = install(folder, v2, source, progress, {}, files);
    ASSERT_TRUE(update.has_value()) << describe(update);
    EXPECT_GT(update->reusedBytes, 0u);
    const auto verified = install(folder, v2, source, progress, {.verifyAll = true}, files);
    ASSERT_TRUE(verified.has_value()) << describe(verified);
    EXPECT_EQ(verified->verifiedBytes, plain_bytes(v2.manifest));
    std::string why;
    EXPECT_TRUE(holds_build(folder, v2, &why)) << why;
}

// A disk that takes no data ends the job with the write that found it, instead of trying forever.
TEST_F(EngineInstall, AWriteThatTakesNoDataEndsTheJob) {
    const Build build = version1();
    FaultyFiles files;
    files.zeroWritesTo = {"a.pak"};
    MemorySource source(build);
    core::JobProgress progress;
    const auto result = install(folder, build, source, progress, {}, files);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              (InstallError{InstallError::Io{"Could not write " + (folder / "Game/Data/a.pak").string() +
                                             ": the disk took no data"}}));
    EXPECT_FALSE(core::read_installed_manifest(folder, core::posix_file_system()).has_value());
}

TEST_F(EngineInstall, AFullDiskEndsTheJobWithItsOwnSentence) {
    const Build build = make_build("v1", {{"Game.exe", filler(8 * P, 4)}});
    FaultyFiles files;
    files.diskBytes = 3 * P;
    MemorySource source(build);
    core::JobProgress progress;
    const auto result = install(folder, build, source, progress, {}, files);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), InstallError{InstallError::Io{std::string(core::kDriveFullText)}});
    EXPECT_FALSE(core::read_installed_manifest(folder, core::posix_file_system()).has_value());
}

// Flushes file by file run on several threads; the failure reported is still the first in manifest order,
// whether the file system's one flush failed or there is none.
TEST_F(EngineInstall, FinishingFailuresNameTheTargetAndKeepTheOldRecords) {
    const Build v1 = make_build("v1", {{"Game.exe", "one"}, {"data.pak", filler(P, 1)}, {"z.pak", "z"}});
    ASSERT_TRUE(install(folder, v1).has_value());
    const Build v2 = make_build("v2", {{"Game.exe", "two!"}, {"data.pak", filler(2 * P, 2)}, {"z.pak", "zz"}});
    for (const char* failing : {"rename", "failed flush", "no batched flush"}) {
        SCOPED_TRACE(failing);
        const bool flush = std::string_view(failing) != "rename";
        FaultyFiles files;
        if (flush) {
            files.failFlushOf = {"z.pak", "data.pak"};
            files.failFileSystemFlush = std::string_view(failing) == "failed flush";
            files.noFileSystemFlush = !files.failFileSystemFlush;
        } else {
            files.failRenameTo = "data.pak";
        }
        MemorySource source(v2);
        core::JobProgress progress;
        const auto result = install(folder, v2, source, progress, {}, files);
        ASSERT_FALSE(result.has_value());
        const std::string text = core::install_error_message(result.error());
        const std::string expected =
            std::string("Could not ") + (flush ? "save " : "replace ") + (folder / "data.pak").string() + ": ";
        EXPECT_TRUE(text.starts_with(expected)) << text;
        EXPECT_EQ(progress.load_phase(), JobPhase::Finalizing);
        EXPECT_EQ(core::read_installed_manifest(folder, core::posix_file_system()), v1.manifest);
    }
    ASSERT_TRUE(install(folder, v2).has_value());
    std::string why;
    EXPECT_TRUE(holds_build(folder, v2, &why)) << why;
}

TEST_F(EngineInstall, NotEnoughSpaceCountsNewFilesAndTheMargin) {
    const Build build = make_build("v1", {{"Game.exe", filler(3 * P, 1)}, {"b.bin", filler(P, 2)}});
    FaultyFiles files;
    files.freeBytes = 1000;
    MemorySource source(build);
    core::JobProgress progress;
    const auto result = install(folder, build, source, progress, {}, files);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (InstallError{InstallError::NotEnoughSpace{4 * P + 64 * 1024 * 1024, 1000}}));
    EXPECT_EQ(progress.load_phase(), JobPhase::Checking);
    EXPECT_EQ(source.calls(), 0u);
    EXPECT_FALSE(fs::exists(folder / "Game.exe.vtpart"));
}

TEST_F(EngineInstall, AnInvalidBuildLeavesProgressAndDiskAlone) {
    Build build = make_build("v1", {{"Game.exe", "x"}});
    build.manifest.files[0].path = "../escape";
    build.manifest.exe = "../escape";
    core::JobProgress progress;
    progress.workDone.store(77);
    progress.set_phase(JobPhase::Finalizing);
    MemorySource source(build);
    const auto result = install(folder, build, source, progress);
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().is<InstallError::InvalidBuild>());
    EXPECT_EQ(progress.workDone.load(), 77u);
    EXPECT_EQ(progress.load_phase(), JobPhase::Finalizing);
    EXPECT_FALSE(fs::exists(folder));
}

// A build with more files than the process may keep open: handles beyond the budget are opened on demand, and
// reuse sources are let go, instead of the job failing with "Too many open files".
TEST_F(EngineInstall, ABuildWithMoreFilesThanOpenHandlesInstallsAndUpdates) {
    rlimit limit{300, 300};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<GameFile> files;
    std::vector<GameFile> grown;
    for (unsigned i = 0; i < 400; ++i) {
        const std::string body = filler(P, i) + filler(P, 10000 + i % 7);  // the second piece is shared
        files.push_back({"F" + std::to_string(i % 9) + "/f" + std::to_string(i), body});
        grown.push_back({files.back().path, filler(P, 20000 + i) + body});
    }
    const Build v1 = make_build("v1", files);
    MemorySource source(v1);
    core::JobProgress progress;
    const auto first = install(folder, v1, source, progress);
    ASSERT_TRUE(first.has_value()) << describe(first);
    EXPECT_EQ(first->downloadedChunks, v1.store.size());
    EXPECT_EQ(first->reusedBytes, (400 - 7) * P);

    const Build v2 = make_build("v2", grown);
    const auto update = install(folder, v2);
    ASSERT_TRUE(update.has_value()) << describe(update);
    EXPECT_EQ(update->downloadedChunks, 400u);
    EXPECT_EQ(update->reusedBytes, 800 * P);
    std::string why;
    EXPECT_TRUE(holds_build(folder, v2, &why)) << why;
}

TEST_F(EngineInstall, ZeroWorkersRunsOne) {
    const Build build = version1();
    const auto result = install(folder, build, {.workers = 0});
    ASSERT_TRUE(result.has_value()) << describe(result);
    std::string why;
    EXPECT_TRUE(holds_build(folder, build, &why)) << why;
}

}  // namespace
}  // namespace hy::test
