// The log: rotation only at start and only above 2 MiB, the 400-line tail beside a file that keeps everything,
// and a log that works without its file.
#include <gtest/gtest.h>

#include <fstream>
#include <string_view>

#include "base/logger.hpp"
#include "faulty_files.hpp"
#include "harness.hpp"
#include "hy/core/posix_file_system.hpp"
#include "scratch_dir.hpp"

namespace hy::app::test {
namespace {

// The real POSIX file system, passed to each Logger built directly in these tests.
hy::core::FileSystem& disk() { return hy::core::posix_file_system(); }

// A missing file yields no lines, because the stream fails before the first getline.
std::vector<std::string> file_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

TEST(LogTest, RotatesOnlyWhatIsOverTwoMebibytesAtStart) {
    // 2,097,152 bytes is exactly 2 MiB and is not rotated; one byte more is. Rotation uses a
    // strict > against kRotateAbove.
    for (const std::uint64_t size : {std::uint64_t{2'097'152}, std::uint64_t{2'097'153}}) {
        SCOPED_TRACE(size);
        hy::test::ScratchDir dir;
        // The 6-byte old log survives when there is no rotation and is replaced by the current log
        // when there is.
        hy::test::write_file(dir / "launcher.old.log", "older\n");
        hy::test::write_file(dir / "launcher.log", std::string(size, 'x'));
        Logger logger(dir.path(), disk());
        logger.log_line("first of the run");
        const bool rotated = size > kRotateAbove;
        EXPECT_EQ(fs::file_size(dir / "launcher.old.log"), rotated ? size : 6u);
        const auto lines = file_lines(dir / "launcher.log");
        if (rotated) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].ends_with(" first of the run"));
        } else {
            // A logged line adds a 20-byte "YYYY-MM-DD HH:MM:SS " stamp, its text and a newline:
            // 2,097,152 + 20 + 17 bytes.
            EXPECT_EQ(fs::file_size(dir / "launcher.log"), size + 20 + std::string_view("first of the run\n").size());
        }
    }
}

// "YYYY-MM-DD HH:MM:SS " at the front: digits where the stamp has digits, its separators elsewhere.
bool has_time_stamp_shape(std::string_view line) {
    constexpr std::string_view shape = "0000-00-00 00:00:00 ";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        // A '0' in the shape accepts any digit; every other position must match the separator
        // exactly.
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
    }
    return true;
}

TEST(LogTest, LinesCarryTheLocalTimeAndTheTailKeepsTheLast400) {
    hy::test::ScratchDir dir;
    Logger logger(dir / "logs" / "deeper", disk());
    for (int i = 1; i <= 401; ++i) logger.log_line("line " + std::to_string(i));
    const auto tail = logger.tail_lines();
    ASSERT_EQ(tail.size(), 400u);
    EXPECT_TRUE(tail.front().ends_with(" line 2"));
    EXPECT_TRUE(tail.back().ends_with(" line 401"));
    EXPECT_TRUE(has_time_stamp_shape(tail.back())) << tail.back();
    const auto lines = file_lines(dir / "logs" / "deeper" / "launcher.log");
    ASSERT_EQ(lines.size(), 401u);
    EXPECT_TRUE(lines.front().ends_with(" line 1"));
}

TEST(LogTest, WorksWithoutItsFileAndKeepsALineBreakInOneLine) {
    hy::test::ScratchDir dir;
    hy::test::write_file(dir / "blocked", "a file where the log folder should be");
    // The log folder cannot be created under a regular file. The logger still keeps lines in
    // memory and creates nothing on disk.
    Logger logger(dir / "blocked" / "logs", disk());
    logger.log_line("two\nparts");
    const auto tail = logger.tail_lines();
    ASSERT_EQ(tail.size(), 1u);
    // log_line keeps the raw newline inside one tail entry.
    EXPECT_TRUE(tail[0].ends_with(" two\nparts"));
    EXPECT_FALSE(fs::exists(dir / "blocked" / "logs"));
}

// A disk that fills while the launcher runs: the lines that fit are in the file whole, the rest only in the tail,
// and the commands that log go on answering.
TEST(LogTest, AFullDiskCostsTheFileItsLinesButNotTheTail) {
    hy::test::FaultyFiles files;
    Harness h;
    h.use_files(files);
    h.start();
    // Room for exactly two more stamped lines of 37 bytes each. The third "fits" line and all five
    // memory lines are lost from the file.
    files.diskBytes = files.written.load() + 2 * (20 + std::string_view("fits on the disk\n").size());
    for (int i = 1; i <= 3; ++i) h.state().logger().log_line("fits on the disk");
    for (int i = 1; i <= 5; ++i) h.state().logger().log_line("only in memory " + std::to_string(i));
    // Commands that log go on answering once the disk is full.
    EXPECT_EQ(h.call("open_folder", R"({"target":"nowhere"})"), (Answer{false, "Unknown folder"}));

    std::vector<std::string> ours;
    for (const auto& line : h.log_file_lines())
        if (line.find(" fits on the disk") != std::string::npos || line.find(" only in memory") != std::string::npos)
            ours.push_back(line.substr(20));
    EXPECT_EQ(ours, (std::vector<std::string>{"fits on the disk", "fits on the disk"}));
    const auto answer = h.call("log_tail");
    ASSERT_TRUE(answer.ok);
    const auto tail = nlohmann::json::parse(answer.body);
    // At least our 3 + 5 lines, plus whatever start-up logged before them.
    ASSERT_GE(tail.size(), 8u);
    EXPECT_TRUE(tail.back().get<std::string>().ends_with(" only in memory 5")) << tail.back();
}

TEST(LogTest, OutsideTextsCannotStartALineOfTheirOwn) {
    EXPECT_EQ(log_text("plain é text"), "plain é text");
    EXPECT_EQ(log_text("a\nb\rc\td"), "a\\nb\\rc\\td");
    // The length 9 is given explicitly so the embedded NUL stays in the string. Other C0 controls
    // and DEL become \xNN.
    EXPECT_EQ(log_text(std::string("x\0y\x1b[31m\x7f", 9)), "x\\x00y\\x1b[31m\\x7f");
    // The C1 controls end at U+009F; U+00A0 (no-break space) is text, as are the other two-byte characters.
    struct Case {
        std::string text;
        std::string logged;
    };
    // The literal is split after \x9f because a hex escape would otherwise also take the hex digit
    // 'b'.
    for (const auto& c : std::vector<Case>{{"next\xc2\x85line", "next\\u0085line"},
                                           {"\xc2\x80", "\\u0080"},
                                           {"a\xc2\x9f"
                                            "b",
                                            "a\\u009fb"},
                                           {"\xc2\xa0", "\xc2\xa0"},
                                           {"\xc3\x9f", "\xc3\x9f"}})
        EXPECT_EQ(log_text(c.text), c.logged) << c.logged;
}

TEST(LogTest, LogTailAnswersTheTailOldestFirst) {
    Harness h;
    h.start();
    // An empty tail answers an empty JSON array.
    EXPECT_EQ(h.call("log_tail"), (Answer{true, "[]"}));
    h.state().logger().log_line("one \"quoted\"");
    h.state().logger().log_line("two");
    auto answer = h.call("log_tail");
    ASSERT_TRUE(answer.ok);
    auto lines = nlohmann::json::parse(answer.body);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].get<std::string>().ends_with(" one \"quoted\""));
    EXPECT_TRUE(lines[1].get<std::string>().ends_with(" two"));
    // Only these two lines reach the file, and the quotes inside them survive the JSON round trip
    // unchanged.
    EXPECT_EQ(file_lines(h.logs() / "launcher.log").size(), 2u);
}

}  // namespace
}  // namespace hy::app::test
