/*
 * Tests the file I/O layer from the bottom up: the loops that repeat short or interrupted reads
 * and writes, the POSIX file system's open modes, link handling, appends, metadata and whole-file
 * reads, the temporary-and-rename save, the free-space lookup and the mapping of OS failures to
 * user-facing install errors. ScriptedFile stands in for a handle so a test can dictate each
 * call's result and check the offsets the loops ask for. RealFiles and its subclasses pass calls
 * to the real file system but log or replace single operations, so order and failure paths can be
 * checked on a real scratch folder.
 */
#include "hy/core/fileio.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>

#include "faulty_files.hpp"
#include "hy/core/posix_file_system.hpp"
#include "scratch_dir.hpp"

namespace hy::core {
namespace {

// Views the string's characters as bytes without copying, so the string must outlive the span.
std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Builds the text the tests expect for an OS error: the standard message followed by the code in
// parentheses.
std::string os_text(int code) {
    return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// A handle that answers each read or write call from a script: a count (reads fill that many 'x' bytes) or a
// failure. It records the offset and length of every call.
class ScriptedFile final : public FileHandle {
public:
    using Step = IoResult<std::size_t>;
    explicit ScriptedFile(std::deque<Step> script) : script_(std::move(script)) {}

    // Every call is logged before the script is consulted, so a failing call still shows up in
    // calls. A count larger than the buffer fills only the buffer.
    IoResult<std::size_t> read_at(std::span<std::byte> buffer, std::uint64_t offset) override {
        calls.push_back({offset, buffer.size()});
        Step step = next();
        if (step) std::memset(buffer.data(), 'x', std::min(*step, buffer.size()));
        return step;
    }
    IoResult<std::size_t> write_at(std::span<const std::byte> bytes, std::uint64_t offset) override {
        calls.push_back({offset, bytes.size()});
        return next();
    }
    IoResult<> set_length(std::uint64_t) override { return {}; }
    IoResult<> flush() override { return {}; }
    IoResult<> make_executable() override { return {}; }

    // One entry per read or write, holding its offset and length, in call order.
    std::vector<std::pair<std::uint64_t, std::size_t>> calls;

private:
    // An exhausted script records a test failure and answers EIO, so a loop that calls once too
    // often ends with an error instead of hanging.
    Step next() {
        if (script_.empty()) ADD_FAILURE() << "more calls than scripted";
        Step step = script_.empty() ? Step(std::unexpected(IoFailure::os(EIO))) : script_.front();
        if (!script_.empty()) script_.pop_front();
        return step;
    }
    std::deque<Step> script_;
};

// Shorthand for a scripted step that fails with the given OS code.
IoResult<std::size_t> fails(int code) { return std::unexpected(IoFailure::os(code)); }

TEST(WriteAllAt, ContinuesShortWritesAndRetriesInterruptions) {
    ScriptedFile file({3, fails(EINTR), 4, 3});
    std::string data(10, 'd');
    ASSERT_TRUE(write_all_at(file, bytes_of(data), 100));
    using Call = std::pair<std::uint64_t, std::size_t>;
    // Trace for 10 bytes at offset 100: 3 are written, leaving 7 at 103. EINTR is retried with the
    // same offset and length, 4 more leave 3 at 107, and the last call finishes.
    EXPECT_EQ(file.calls, (std::vector<Call>{{100, 10}, {103, 7}, {103, 7}, {107, 3}}));
}

TEST(WriteAllAt, FailuresTable) {
    struct Case {
        std::deque<ScriptedFile::Step> script;
        IoFailure expected;
    };
    // A write that reports zero bytes is a failure, whether it comes first or after some progress.
    // An OS error ends the loop, and EINTR is only retried, so the following EIO is what comes
    // back.
    const Case cases[] = {
        {{0}, IoFailure::nothing_written()},
        {{2, 0}, IoFailure::nothing_written()},
        {{fails(ENOSPC)}, IoFailure::os(ENOSPC)},
        {{fails(EINTR), fails(EIO)}, IoFailure::os(EIO)},
    };
    for (const Case& c : cases) {
        ScriptedFile file(c.script);
        auto result = write_all_at(file, bytes_of("four"), 0);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
    }
    EXPECT_EQ(IoFailure::nothing_written().text, "the disk took no data");
    // An empty span needs no calls at all, so a script with no steps is never touched.
    ScriptedFile untouched({});
    EXPECT_TRUE(write_all_at(untouched, {}, 5));
    EXPECT_TRUE(untouched.calls.empty());
}

TEST(ReadExactAt, FillsTheBufferAcrossShortReads) {
    ScriptedFile file({fails(EINTR), 5, 3});
    std::vector<std::byte> buffer(8);
    ASSERT_TRUE(read_exact_at(file, buffer, 40));
    using Call = std::pair<std::uint64_t, std::size_t>;
    // EINTR repeats the read at 40 for all 8 bytes. Then 5 arrive, and the rest is asked for at 45
    // with length 3.
    EXPECT_EQ(file.calls, (std::vector<Call>{{40, 8}, {40, 8}, {45, 3}}));

    // A read of zero bytes before the buffer is full means the data ended, reported as
    // unexpected_eof, not as an OS error.
    ScriptedFile early({5, 0});
    auto result = read_exact_at(early, buffer, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), IoFailure::unexpected_eof());
    EXPECT_EQ(result.error().text, "the file ended early");
}

TEST(ReadExactAt, EndOfARealFile) {
    test::ScratchDir dir;
    test::write_file(dir / "f", std::string(100, 'z'));
    auto file = posix_file_system().open_read(dir / "f");
    ASSERT_TRUE(file);
    std::vector<std::byte> buffer(16);
    // The file holds 100 bytes, so 16 from offset 90 finds only 10. Those 10 still land in the
    // buffer before the error.
    EXPECT_EQ(read_exact_at(**file, buffer, 90).error(), IoFailure::unexpected_eof());
    EXPECT_EQ(buffer[9], std::byte{'z'});  // the 10 bytes that were there were read
    EXPECT_EQ(read_exact_at(**file, buffer, 500).error(), IoFailure::unexpected_eof());
    // 84 plus 16 ends exactly at byte 100, so the read succeeds.
    EXPECT_TRUE(read_exact_at(**file, buffer, 84));
}

TEST(PosixFileSystem, OpenModesAndLengths) {
    test::ScratchDir dir;
    auto& files = posix_file_system();
    // open_read_write does not create; a missing file gives ENOENT.
    EXPECT_EQ(files.open_read_write(dir / "missing").error().code, ENOENT);

    auto created = files.open_or_create(dir / "f");
    ASSERT_TRUE(created);
    ASSERT_TRUE(write_all_at(**created, bytes_of("keep"), 0));
    created->reset();
    // The earlier "keep" survives this reopen, which is what the read below checks after growing
    // the file.
    auto again = files.open_or_create(dir / "f");  // never truncates
    ASSERT_TRUE(again);
    ASSERT_TRUE((*again)->set_length(1 << 20));
    ASSERT_TRUE((*again)->flush());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20);
    // st_blocks counts 512-byte units, so this holds only if set_length reserved storage for the
    // whole length rather than leaving a sparse file.
    EXPECT_GE(st.st_blocks * 512, 1 << 20) << "blocks are reserved";
    // Growing keeps the old bytes and fills the new range with zeros.
    EXPECT_EQ(test::read_file(dir / "f").substr(0, 5), std::string("keep\0", 5));
    ASSERT_TRUE((*again)->set_length(2));
    EXPECT_EQ(test::read_file(dir / "f"), "ke");

    // Unlike open_or_create, this empties an existing file.
    auto truncated = files.create_truncate(dir / "f");
    ASSERT_TRUE(truncated);
    EXPECT_EQ(test::read_file(dir / "f"), "");
}

// Nothing is opened for writing through a link, whatever it points at; reading may follow one.
TEST(PosixFileSystem, OpeningForWritingNeverFollowsALink) {
    test::ScratchDir dir;
    auto& files = posix_file_system();
    test::write_file(dir / "real", "real");
    fs::create_symlink(dir / "real", dir / "link");
    // Each way of opening for writing must fail with ELOOP on the link, and so must append and
    // set_permissions.
    EXPECT_EQ(files.open_read_write(dir / "link").error().code, ELOOP);
    EXPECT_EQ(files.open_or_create(dir / "link").error().code, ELOOP);
    EXPECT_EQ(files.create_truncate(dir / "link").error().code, ELOOP);
    EXPECT_EQ(files.append(dir / "link", bytes_of("more")).error().code, ELOOP);
    ASSERT_EQ(::chmod((dir / "real").c_str(), 0640), 0);
    EXPECT_FALSE(files.set_permissions(dir / "link", 0777));
    EXPECT_TRUE(files.open_read(dir / "link"));
    EXPECT_EQ(test::read_file(dir / "real"), "real");
    // The failed set_permissions through the link left the real file at 0640.
    EXPECT_EQ(files.metadata(dir / "real")->permissions, 0640u);
}

// Each append lands at the end, wherever another writer left it; a missing file is created.
TEST(PosixFileSystem, AppendAddsAtTheEnd) {
    test::ScratchDir dir;
    auto& files = posix_file_system();
    ASSERT_TRUE(files.append(dir / "log", bytes_of("one\n")));
    {
        // A second writer grows the file between the two appends. The next append must still land
        // after its text, not at an offset remembered from before.
        std::ofstream elsewhere(dir / "log", std::ios::app);
        elsewhere << "theirs\n";
    }
    ASSERT_TRUE(files.append(dir / "log", bytes_of("two\n")));
    EXPECT_EQ(test::read_file(dir / "log"), "one\ntheirs\ntwo\n");
    // Append creates a missing file but not a missing folder.
    EXPECT_EQ(files.append(dir / "no folder" / "log", bytes_of("x")).error().code, ENOENT);
}

// Workers share one handle and write their pieces at their own offsets without a lock.
TEST(PosixFileSystem, OneHandleManyWriters) {
    test::ScratchDir dir;
    auto file = posix_file_system().open_or_create(dir / "shared");
    ASSERT_TRUE(file);
    // 4 threads each write 8 pieces of 64 KiB into a 2 MiB file. Thread t writes piece p at (p * 4
    // + t) * 64 KiB, so the pieces interleave: block 9 is thread 1's piece 2.
    constexpr std::size_t kPiece = 64 * 1024, kThreads = 4, kPiecesEach = 8;
    // The length is set first so every offset already lies inside the file.
    ASSERT_TRUE((*file)->set_length(kPiece * kThreads * kPiecesEach));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string piece(kPiece, static_cast<char>('a' + t));
            for (std::size_t p = 0; p < kPiecesEach; ++p)
                EXPECT_TRUE(write_all_at(**file, bytes_of(piece), (p * kThreads + t) * kPiece));
        });
    for (auto& t : threads) t.join();
    const std::string content = test::read_file(dir / "shared");
    ASSERT_EQ(content.size(), kPiece * kThreads * kPiecesEach);
    for (std::size_t i = 0; i < content.size(); i += kPiece)
        EXPECT_EQ(content[i], static_cast<char>('a' + (i / kPiece) % kThreads)) << i;
}

TEST(PosixFileSystem, MakeExecutableFollowsReadPermission) {
    test::ScratchDir dir;
    // Execute bits are added only where read is set: 0640 gives owner and group execute (0750),
    // 0644 all three (0755), 0600 only owner (0700).
    for (auto [before, after] : {std::pair{0640, 0750}, std::pair{0644, 0755}, std::pair{0600, 0700}}) {
        const fs::path path = dir / "exe";
        test::write_file(path, "#!/bin/sh\n");
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(before)), 0);
        auto file = posix_file_system().open_read_write(path);
        ASSERT_TRUE(file);
        ASSERT_TRUE((*file)->make_executable());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(after)) << std::oct << before;
    }
}

TEST(PosixFileSystem, Metadata) {
    test::ScratchDir dir;
    auto& files = posix_file_system();
    test::write_file(dir / "f", "12345");
    // UTIME_OMIT leaves the access time alone and sets only the modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
    auto m = files.metadata(dir / "f");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, Metadata::Type::File);
    EXPECT_EQ(m->size, 5u);
    // The nanosecond part 123456789 comes back as 123456700: the expected value is rounded down to
    // a multiple of 100 ns.
    EXPECT_EQ(m->mtime_ns, 1700000000123456700ull);

    const struct timespec old[2] = {{0, UTIME_OMIT}, {-86400, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), old, 0), 0);
    // A modification time before 1970 is reported as 0, not as a negative or wrapped value.
    EXPECT_EQ(files.metadata(dir / "f")->mtime_ns, 0u) << "before 1970";

    ASSERT_EQ(::chmod((dir / "f").c_str(), 0640), 0);
    EXPECT_EQ(files.metadata(dir / "f")->permissions, 0640u);
    ASSERT_TRUE(files.set_permissions(dir / "f", 04751));
    // set_permissions keeps the setuid bit, so mode bits above 0777 are not masked off.
    EXPECT_EQ(files.metadata(dir / "f")->permissions, 04751u);

    fs::create_symlink(dir / "f", dir / "link");
    // metadata describes the link itself, not what it points at.
    EXPECT_EQ(files.metadata(dir / "link")->type, Metadata::Type::Symlink);
    // What the link leads to: the file itself.
    EXPECT_EQ(files.target_metadata(dir / "link")->type, Metadata::Type::File);
    EXPECT_EQ(files.target_metadata(dir / "link")->size, 5u);
    fs::create_symlink(dir / "none", dir / "dangling");
    // A link whose target is missing gives ENOENT from target_metadata.
    EXPECT_EQ(files.target_metadata(dir / "dangling").error().code, ENOENT);
    EXPECT_EQ(files.metadata(dir.path())->type, Metadata::Type::Directory);
    EXPECT_EQ(files.metadata(dir / "none").error().code, ENOENT);
}

// A file comes back whole whatever its size, also one whose size says nothing (a file under /proc is read on until
// it ends); a folder or a missing file is an error.
TEST(PosixFileSystem, ReadWhole) {
    test::ScratchDir dir;
    auto& files = posix_file_system();
    // The pattern i * 131 % 251 makes bytes that vary and include zeros. At over 600 KiB the
    // content cannot be read in one small buffer, so chunked reading is exercised.
    std::string large(600 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 % 251);
    for (const std::string& content : {std::string(), std::string("x"), large}) {
        test::write_file(dir / "f", content);
        const auto read = files.read_whole(dir / "f");
        ASSERT_TRUE(read) << content.size();
        EXPECT_EQ(*read, content) << content.size();
    }
    // The kernel reports size 0 for this file although it has content, so read_whole must read
    // until the end instead of trusting the size.
    ASSERT_EQ(files.metadata("/proc/self/status")->size, 0u);
    const auto status = files.read_whole("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->starts_with("Name:")) << *status;
    EXPECT_TRUE(status->ends_with("\n")) << *status;
    EXPECT_EQ(files.read_whole(dir.path()).error().code, EISDIR);
    EXPECT_EQ(files.read_whole(dir / "none").error().code, ENOENT);
}

TEST(WriteAtomic, CreatesTheFolderAndLeavesNoTemporary) {
    test::ScratchDir dir;
    const fs::path target = dir / "config" / "deep" / "settings.json";
    ASSERT_TRUE(write_atomic(target, "{\"a\":1}", posix_file_system()));
    EXPECT_EQ(test::read_file(target), "{\"a\":1}");
    // A second save replaces the first in place.
    ASSERT_TRUE(write_atomic(target, "{}", posix_file_system()));
    EXPECT_EQ(test::read_file(target), "{}");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target.parent_path())) names.push_back(entry.path().filename());
    // Only the target remains, so the temporary was renamed away, not copied.
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

// A link planted at the temporary's name is removed, not written through.
TEST(WriteAtomic, ALinkAtTheTemporaryIsNotFollowed) {
    test::ScratchDir dir;
    test::write_file(dir / "elsewhere", "theirs");
    // The planted link sits at the exact temporary name write_atomic uses for settings.json.
    fs::create_symlink(dir / "elsewhere", dir / "settings.tmp-write");
    ASSERT_TRUE(write_atomic(dir / "settings.json", "ours", posix_file_system()));
    EXPECT_EQ(test::read_file(dir / "settings.json"), "ours");
    EXPECT_EQ(test::read_file(dir / "elsewhere"), "theirs");
    EXPECT_FALSE(fs::exists(dir / "settings.tmp-write"));
}

TEST(WriteAtomic, TemporaryNames) {
    // The last extension is replaced with .tmp-write, or the suffix is appended when there is
    // none. For a.tar.gz only .gz goes, so two saves in one folder whose names differ only in
    // their last extension share a temporary.
    EXPECT_EQ(atomic_temp_path("/c/settings.json"), fs::path("/c/settings.tmp-write"));
    EXPECT_EQ(atomic_temp_path("/i/.vantor/manifest.json"), fs::path("/i/.vantor/manifest.tmp-write"));
    EXPECT_EQ(atomic_temp_path("/i/.vantor/state.json"), fs::path("/i/.vantor/state.tmp-write"));
    EXPECT_EQ(atomic_temp_path("/c/noext"), fs::path("/c/noext.tmp-write"));
    EXPECT_EQ(atomic_temp_path("/c/a.tar.gz"), fs::path("/c/a.tar.tmp-write"));
}

// The real file system, wrapped so that a test can change what it breaks.
class RealFiles : public ForwardingFileSystem {
public:
    // Forwards every call to the POSIX file system. Subclasses override only the step they watch
    // or break.
    RealFiles() : ForwardingFileSystem(posix_file_system()) {}
};

// Records the order of the steps that make the write durable: the bytes reach the disk before the rename, and the
// rename before the call returns.
class StepLog final : public RealFiles {
public:
    // Wraps a real handle and logs each write and flush into the owning StepLog's log. The
    // reference means the handle must not outlive that StepLog.
    class LoggedFile final : public FileHandle {
    public:
        LoggedFile(SharedFile inner, std::vector<std::string>& log) : inner_(std::move(inner)), log_(log) {}
        IoResult<std::size_t> read_at(std::span<std::byte> b, std::uint64_t o) override {
            return inner_->read_at(b, o);
        }
        IoResult<std::size_t> write_at(std::span<const std::byte> b, std::uint64_t o) override {
            log_.push_back("write");
            return inner_->write_at(b, o);
        }
        IoResult<> set_length(std::uint64_t length) override { return inner_->set_length(length); }
        IoResult<> flush() override {
            log_.push_back("flush");
            return inner_->flush();
        }
        IoResult<> make_executable() override { return inner_->make_executable(); }

    private:
        SharedFile inner_;
        std::vector<std::string>& log_;
    };

    // Wrapping the handle returned for the temporary is what lets the writes and the flush be
    // logged in line with the rename and the folder sync.
    IoResult<SharedFile> create_truncate(const fs::path& path) override {
        log.push_back("create " + path.filename().string());
        auto file = ForwardingFileSystem::create_truncate(path);
        if (!file) return file;
        return std::make_shared<LoggedFile>(*file, log);
    }
    IoResult<> rename_over(const fs::path& from, const fs::path& to) override {
        log.push_back("rename " + from.filename().string() + " " + to.filename().string());
        return ForwardingFileSystem::rename_over(from, to);
    }
    IoResult<> sync_directory(const fs::path& path) override {
        log.push_back("sync " + path.filename().string());
        return ForwardingFileSystem::sync_directory(path);
    }
    std::vector<std::string> log;
};

// The sync names the parent folder, so the rename is made durable after the temporary's bytes are
// flushed and renamed over the target.
TEST(WriteAtomic, FlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
    test::ScratchDir dir;
    StepLog files;
    ASSERT_TRUE(write_atomic(dir / ".vantor" / "state.json", "{}", files));
    EXPECT_EQ(files.log, (std::vector<std::string>{"create state.tmp-write", "write", "flush",
                                                   "rename state.tmp-write state.json", "sync .vantor"}));
}

// Whatever step fails, the old target stays as it was and no temporary is left beside it; the next save works.
TEST(WriteAtomic, AFailedSaveLeavesTheOldTargetAndNoTemporary) {
    // Each case sets one fault on FaultyFiles and names the OS code the save must return.
    struct Case {
        const char* name;
        std::function<void(test::FaultyFiles&)> fault;
        int code;
    };
    const std::vector<Case> cases = {
        {"a full disk", [](test::FaultyFiles& f) { f.diskBytes = 2; }, ENOSPC},
        {"a failed flush", [](test::FaultyFiles& f) { f.failFlushOf = {"state.tmp-write"}; }, EIO},
        {"a failed rename", [](test::FaultyFiles& f) { f.failRenameTo = "state.json"; }, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        const fs::path target = dir / "state.json";
        test::write_file(target, "old");
        test::FaultyFiles files;
        c.fault(files);
        auto result = write_atomic(target, "new and longer", files);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(test::read_file(target), "old");
        EXPECT_FALSE(fs::exists(dir / "state.tmp-write"));
        // A clean save right after the failed one shows nothing was left behind that blocks it.
        ASSERT_TRUE(write_atomic(target, "newer", posix_file_system()));
        EXPECT_EQ(test::read_file(target), "newer");
        EXPECT_FALSE(fs::exists(dir / "state.tmp-write"));
    }

    test::FaultyFiles denied;
    denied.failRenameTo = "game.pak";
    test::ScratchDir dir;
    auto result = write_atomic(dir / "game.pak", "new", denied);
    ASSERT_FALSE(result);
    const fs::path game = "/games/halcyra/live/game.pak";
    // io_error builds its sentence from the operation and the path it is given, not the path that
    // failed inside write_atomic, and appends the OS text.
    EXPECT_EQ(io_error("replace", game, result.error()),
              (InstallError{InstallError::Io{"Could not replace /games/halcyra/live/game.pak: " + os_text(EACCES)}}));
}

TEST(WriteAtomic, AFullDiskIsReturned) {
    // Every write to the temporary goes to /dev/full.
    class FullDisk final : public RealFiles {
    public:
        // Every handle for the temporary is /dev/full, whose writes fail with ENOSPC, while the
        // rest of the file system stays real.
        IoResult<SharedFile> create_truncate(const fs::path&) override { return open_read_write("/dev/full"); }
    };
    test::ScratchDir dir;
    FullDisk files;
    auto result = write_atomic(dir / "settings.json", "{}", files);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ENOSPC);
    EXPECT_EQ(install_error_message(io_error("save", dir.path(), result.error())),
              "The drive is full. Free up some space and try again.");
    // The failed write never reaches the rename, so the target does not appear.
    EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

// Records which folder the free space was asked of.
class FreeSpaceSpy final : public RealFiles {
public:
    IoResult<std::uint64_t> free_bytes(const fs::path& path) override {
        asked = path;
        return ForwardingFileSystem::free_bytes(path);
    }
    fs::path asked;
};

TEST(DiskFreeBytes, UsesTheNearestExistingAncestor) {
    test::ScratchDir dir;
    FreeSpaceSpy files;
    // Halcyra/LIVE does not exist yet, so the lookup climbs to the scratch folder and asks the
    // free space of that.
    auto free = disk_free_bytes(dir / "Halcyra" / "LIVE", files);
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
    EXPECT_EQ(files.asked, dir.path());

    struct statvfs st {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &st), 0);
    // Free space is read twice at different moments, so the comparison allows 64 MiB of drift
    // caused by other writers on the same disk.
    EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize),
                64.0 * 1024 * 1024);
}

TEST(DiskFreeBytes, NoneWhenNothingCanBeRead) {
    class Unreadable final : public RealFiles {
    public:
        // With metadata failing everywhere no existing ancestor can be found, for an absolute or a
        // relative path alike.
        IoResult<Metadata> metadata(const fs::path&) override { return std::unexpected(IoFailure::os(EACCES)); }
    };
    Unreadable files;
    EXPECT_EQ(disk_free_bytes("/a/b/c", files), std::nullopt);
    EXPECT_EQ(disk_free_bytes("a/b", files), std::nullopt);
}

TEST(IoError, SentencesTable) {
    struct Case {
        int code;
        fs::path path;
        InstallError expected;
    };
    // EBUSY and ETXTBSY become InUse with only the file name. An invalid byte in that name is
    // replaced with the Unicode replacement character, and "/" has an empty name. ENOSPC and
    // EDQUOT both become the drive-full text. Other codes give "Could not <operation> <path>:" and
    // the OS text, with the path's invalid byte replaced too.
    const Case cases[] = {
        {EBUSY, "/games/live/game.pak", {InstallError::InUse{"game.pak"}}},
        {ETXTBSY, "/games/live/bin/game", {InstallError::InUse{"game"}}},
        {EBUSY, "/games/live/ga\xFFme.pak", {InstallError::InUse{"ga\xEF\xBF\xBDme.pak"}}},
        {EBUSY, "/", {InstallError::InUse{""}}},
        {ENOSPC, "/x", {InstallError::Io{std::string(kDriveFullText)}}},
        {EDQUOT, "/x", {InstallError::Io{std::string(kDriveFullText)}}},
        {ENOENT,
         "/games/\xC3\xA4/a\xFE",
         {InstallError::Io{"Could not open /games/\xC3\xA4/a\xEF\xBF\xBD: " + os_text(ENOENT)}}},
    };
    for (const Case& c : cases) EXPECT_EQ(io_error("open", c.path, IoFailure::os(c.code)), c.expected) << c.path;
    EXPECT_EQ(io_error("write", "/g/f", IoFailure::nothing_written()),
              (InstallError{InstallError::Io{"Could not write /g/f: the disk took no data"}}));
    EXPECT_EQ(install_error_message(io_error("open", "/g/game.pak", IoFailure::os(EBUSY))),
              "game.pak is in use. Close Halcyra and try again.");
}

// A real failure: Linux refuses to open a running program for writing.
TEST(IoError, ARunningExecutableIsInUse) {
    test::ScratchDir dir;
    const fs::path exe = dir / "game";
    // The copy gives the running program its own path inside the scratch folder.
    fs::copy_file("/bin/sleep", exe);
    fs::permissions(exe, fs::perms::owner_all);
    pid_t child = 0;
    char arg0[] = "game";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    // The program text is mapped by the time the child runs; poll until the open fails or the child is surely up.
    IoResult<SharedFile> opened;
    // Up to 2000 tries about 1 ms apart. Each successful open is closed again before the next try.
    for (int i = 0; i < 2000; ++i) {
        opened = posix_file_system().open_read_write(exe);
        if (!opened) break;
        opened->reset();
        ::usleep(1000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), IoFailure::os(ETXTBSY));
    EXPECT_EQ(io_error("open", exe, opened.error()), (InstallError{InstallError::InUse{"game"}}));
}

TEST(IoError, ARealFullDisk) {
    auto file = posix_file_system().open_read_write("/dev/full");
    ASSERT_TRUE(file);
    // Writing to /dev/full fails with ENOSPC. write_all_at returns that error unchanged, and
    // io_error turns it into the drive-full text.
    auto written = write_all_at(**file, bytes_of("data"), 0);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), IoFailure::os(ENOSPC));
    EXPECT_EQ(io_error("write", "/g/game.pak", written.error()),
              (InstallError{InstallError::Io{std::string(kDriveFullText)}}));
}

}  // namespace
}  // namespace hy::core
