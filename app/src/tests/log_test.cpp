// The log: rotation only at start and only above 2 MiB, the 400-line tail beside a file that keeps everything,
// and a log that works without its file.
#include <gtest/gtest.h>

#include <fstream>
#include <string_view>

#include "base/logger.hpp"
#include "harness.hpp"
#include "scratch_dir.hpp"

namespace hy::app::test {
namespace {

std::vector<std::string> file_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

TEST(LogTest, RotatesOnlyWhatIsOverTwoMebibytesAtStart) {
    for (const std::uint64_t size : {std::uint64_t{2'097'152}, std::uint64_t{2'097'153}}) {
        SCOPED_TRACE(size);
        hy::test::ScratchDir dir;
        hy::test::write_file(dir / "launcher.old.log", "older\n");
        hy::test::write_file(dir / "launcher.log", std::string(size, 'x'));
        Logger logger(dir.path());
        logger.log_line("first of the run");
        const bool rotated = size > kRotateAbove;
        EXPECT_EQ(fs::file_size(dir / "launcher.old.log"), rotated ? size : 6u);
        const auto lines = file_lines(dir / "launcher.log");
        if (rotated) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].ends_with(" first of the run"));
        } else {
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
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
    }
    return true;
}

TEST(LogTest, LinesCarryTheLocalTimeAndTheTailKeepsTheLast400) {
    hy::test::ScratchDir dir;
    Logger logger(dir / "logs" / "deeper");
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
    Logger logger(dir / "blocked" / "logs");
    logger.log_line("two\nparts");
    const auto tail = logger.tail_lines();
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_TRUE(tail[0].ends_with(" two\nparts"));
    EXPECT_FALSE(fs::exists(dir / "blocked" / "logs"));
}

TEST(LogTest, OutsideTextsCannotStartALineOfTheirOwn) {
    EXPECT_EQ(log_text("plain é text"), "plain é text");
    EXPECT_EQ(log_text("a\nb\rc\td"), "a\\nb\\rc\\td");
    EXPECT_EQ(log_text(std::string("x\0y\x1b[31m\x7f", 9)), "x\\x00y\\x1b[31m\\x7f");
    // The C1 controls end at U+009F; U+00A0 (no-break space) is text, as are the other two-byte characters.
    struct Case {
        std::string text;
        std::string logged;
    };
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
    EXPECT_EQ(h.call("log_tail"), (Answer{true, "[]"}));
    h.state().logger().log_line("one \"quoted\"");
    h.state().logger().log_line("two");
    auto answer = h.call("log_tail");
    ASSERT_TRUE(answer.ok);
    auto lines = nlohmann::json::parse(answer.body);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].get<std::string>().ends_with(" one \"quoted\""));
    EXPECT_TRUE(lines[1].get<std::string>().ends_with(" two"));
    EXPECT_EQ(file_lines(h.logs() / "launcher.log").size(), 2u);
}

}  // namespace
}  // namespace hy::app::test
