// The game's command line from the window mode and the player's extra arguments, and the log's form of it.
#include "game/game_arguments.hpp"

#include <gtest/gtest.h>

namespace hy::app {
namespace {

using Args = std::vector<std::string>;

// One row of the table: the window mode setting, the player's extra argument text, and the
// argument list the game should get.
struct Case {
    const char* name;
    std::string mode;
    std::string extra;
    Args want;
};

// In these cases only "windowed" and "fullscreen" add a leading flag. "game", "borderless" and a
// capitalised "Windowed" add none, and the extra text follows the flag in order.
TEST(GameArguments, WindowModeThenExtraArgumentsCutAtWhiteSpaceOutsideQuotes) {
    // Both are UTF-8 strings, so the cases below check that white space is found by whole
    // characters, not single bytes.
    const std::string nbsp = "\u00A0";
    const std::string ideographic = "\u3000";
    const std::vector<Case> cases = {
        {"quoted blank kept, runs of blanks and empty quotes give nothing",
         "windowed",
         "-log  \"-res=1920 1080\"  \"\"",
         {"-windowed", "-log", "-res=1920 1080"}},
        {"fullscreen flag", "fullscreen", "", {"-fullscreen"}},
        {"game and unknown modes give no flag", "game", "-a", {"-a"}},
        {"mode compared exactly", "Windowed", "", {}},
        {"white space only", "borderless", " \t \n ", {}},
        {"empty quotes only", "game", "\"\"", {}},
        {"an open quote runs to the end", "game", "a\"b c", {"ab c"}},
        {"quotes join parts into one argument", "game", "-x=\"a b\"c d", {"-x=a bc", "d"}},
        {"tabs and line breaks separate outside quotes", "game", "a\tb\r\nc\vd\fe", {"a", "b", "c", "d", "e"}},
        {"a tab inside quotes belongs to the argument", "game", "\"a\tb\"", {"a\tb"}},
        {"no-break space separates outside quotes", "game", "a" + nbsp + "b", {"a", "b"}},
        {"no-break space belongs to a quoted argument", "game", "\"a" + nbsp + "b\"", {"a" + nbsp + "b"}},
        {"other Unicode white space separates", "game", "x" + ideographic + "y\u2009z\u0085w", {"x", "y", "z", "w"}},
        {"letters that merely share bytes with white space do not",
         "game",
         "\u00C2\u00A1 \u2010",
         {"\u00C2\u00A1", "\u2010"}},
        {"backslash is ordinary", "game", "C:\\path\\ \\\"x y\\\"", {"C:\\path\\", "\\x y\\"}},
        {"leading and trailing blanks", "windowed", "   -a   ", {"-windowed", "-a"}},
    };
    // The case name goes into the failure message, since the loop shares one line for all rows.
    for (const auto& c : cases) EXPECT_EQ(game_arguments(c.mode, c.extra), c.want) << c.name;
}

TEST(GameArguments, AQuoteLeftOpenByTheFourHundredCharacterCutRunsToTheEnd) {
    // The settings keep the first 400 characters of extraArgs; a closing quote beyond them is lost, and the
    // argument it opened takes in every blank that follows.
    const std::string kept = std::string(390, 'a') + " \"b c d";  // 397 characters, the closing quote was cut
    // 390 letters, the blank, the quote and "b c d" make 397. The blank before the quote still
    // splits, but the unclosed quote keeps "b c d" as one argument.
    EXPECT_EQ(game_arguments("game", kept), (Args{std::string(390, 'a'), "b c d"}));
}

TEST(GameArguments, TheLogListsEachArgumentQuotedWithEscapes) {
    // An empty list still prints its brackets.
    EXPECT_EQ(format_argument_list({}), "[]");
    EXPECT_EQ(format_argument_list({"-windowed", "-log"}), R"(["-windowed", "-log"])");
    EXPECT_EQ(format_argument_list({"-res=1920 1080", "say \"hi\"", "C:\\x", "a\tb\n", std::string("\x1b\x7f", 2)}),
              R"(["-res=1920 1080", "say \"hi\"", "C:\\x", "a\tb\n", "\u{1b}\u{7f}"])");
    // Non-ASCII letters and the no-break space pass through unescaped.
    EXPECT_EQ(format_argument_list({"é\u00A0ü"}), "[\"é\u00A0ü\"]");
}

}  // namespace
}  // namespace hy::app
