/*
 * Tests the pull-style JSON reader against a table of valid and invalid documents, the unsigned
 * integer reader with its upper bound, string unescaping, walking nested containers key by key,
 * error positions and deep nesting. A document counts as valid only when skip_value passes over
 * one value and finish then finds nothing but white space after it. Errors carry a 1-based line
 * and column, which several cases check exactly.
 */
#include "hy/core/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hy::core {
namespace {

// Whether a whole document passes the reader's grammar (skip_value checks everything it passes over).
JsonReader::Result<> check_document(std::string_view doc) {
    JsonReader reader(doc);
    // finish runs only after a successful skip, so it alone reports bytes left after the one
    // value.
    if (auto ok = reader.skip_value(); !ok) return ok;
    return reader.finish();
}

TEST(JsonReader, GrammarTable) {
    struct Case {
        std::string_view doc;
        bool ok;
    };
    // White space around the value is allowed, but an empty or all-white-space document is not.
    // Trailing commas, leading zeros, bare signs and dots, partial literals and capitalised
    // literals are refused. Inside strings, raw control characters, unpaired surrogates and
    // malformed UTF-8 are refused, while valid UTF-8 is accepted as it is.
    const Case cases[] = {
        {R"({"a":1})", true},
        {" \t\r\n[ ] \n", true},
        {R"({"a":[1,{"b":null},true,false,-0.5e+3,"x"],"c":{}})", true},
        {R"("\u00e9\ud83d\ude00")", true},
        {"\"\xC3\xA9\xF0\x9F\x98\x80\"", true},  // UTF-8 as it is
        {"", false},
        {"   ", false},
        {R"({"a":1,})", false},
        {"[1,]", false},
        {"[,1]", false},
        {"[1 2]", false},
        {"[01]", false},
        {"[1.]", false},
        {"[.5]", false},
        {"[-]", false},
        {"[1e]", false},
        {"[+1]", false},
        {"[tru]", false},
        {"[nul]", false},
        {"[True]", false},
        {R"({"a" 1})", false},
        {R"({1:2})", false},
        {R"({'a':1})", false},
        {"[1}", false},
        {R"({"a":1])", false},
        {R"({"a":1}})", false},
        {"[1][2]", false},
        {R"("a)", false},
        {"\"a\tb\"", false},              // raw control character
        {R"("\x")", false},               // unknown escape
        {R"("\u12")", false},             // short \u
        {R"("\ud83d")", false},           // lone high surrogate
        {R"("\ude00")", false},           // lone low surrogate
        {R"("\ud83d\u0041")", false},     // high surrogate without its low half
        {"\"\xC3\"", false},              // cut sequence
        {"\"\xC0\xAF\"", false},          // overlong
        {"\"\xED\xA0\x80\"", false},      // encoded surrogate
        {"\"\xF4\x90\x80\x80\"", false},  // above U+10FFFF
        {"\"\xFF\"", false},
        {std::string_view("[1]\0", 4), false},  // a NUL after the document
    };
    for (const Case& c : cases) EXPECT_EQ(check_document(c.doc).has_value(), c.ok) << c.doc;
}

TEST(JsonReader, UnsignedIntegersTable) {
    struct Case {
        std::string_view doc;
        std::uint64_t max;
        std::optional<std::uint64_t> value;  // none: an error
    };
    // The bound is inclusive: 18446744073709551615 passes under UINT64_MAX and one more fails, as
    // does 4294967296 under UINT32_MAX. Signs (even -0), fractions, exponents, leading zeros,
    // quoted numbers and null are all refused.
    const Case cases[] = {
        {"0", UINT64_MAX, 0},
        {" 42 ", UINT64_MAX, 42},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"99999999999999999999999", UINT64_MAX, std::nullopt},
        {"4294967295", UINT32_MAX, 4294967295u},
        {"4294967296", UINT32_MAX, std::nullopt},
        {"-1", UINT64_MAX, std::nullopt},
        {"-0", UINT64_MAX, std::nullopt},
        {"1.0", UINT64_MAX, std::nullopt},
        {"1e3", UINT64_MAX, std::nullopt},
        {"1E3", UINT64_MAX, std::nullopt},
        {"01", UINT64_MAX, std::nullopt},
        {"\"1\"", UINT64_MAX, std::nullopt},
        {"null", UINT64_MAX, std::nullopt},
    };
    for (const Case& c : cases) {
        JsonReader reader(c.doc);
        auto value = reader.read_unsigned(c.max);
        // finish is checked only when a number was read, and its error replaces the value, so
        // trailing bytes make the case fail.
        if (value) {
            auto end = reader.finish();
            if (!end) value = std::unexpected(end.error());
        }
        if (c.value) {
            ASSERT_TRUE(value.has_value()) << c.doc << ": " << value.error();
            EXPECT_EQ(*value, *c.value) << c.doc;
        } else {
            EXPECT_FALSE(value.has_value()) << c.doc;
        }
    }
}

TEST(JsonReader, StringsAreUnescaped) {
    JsonReader reader(R"("q\"b\\s\/\b\f\n\r\t\u0041\u00e9\u0000\ud83d\ude00 /é")");
    auto text = reader.read_string();
    ASSERT_TRUE(text) << text.error();
    // The NUL is added as std::string(1, '\0') because a string literal would end at that byte.
    EXPECT_EQ(*text, std::string("q\"b\\s/\b\f\n\r\tA\xC3\xA9") + std::string(1, '\0') + "\xF0\x9F\x98\x80 /\xC3\xA9");
}

TEST(JsonReader, PullsNestedContainersKeyByKey) {
    JsonReader reader(R"( {"a": [1, [2, 3], {"x": 4}], "b": {"c": true}, "d": "e"} )");
    std::string key;
    std::string seen;
    ASSERT_TRUE(reader.begin_object());
    // next_key gives an expected<bool>: true with the key filled in, false at the closing brace,
    // and an error that also ends the loop.
    while (auto more = reader.next_key(key)) {
        if (!*more) break;
        seen += key + ";";
        if (key == "a") {
            ASSERT_TRUE(reader.begin_array());
            ASSERT_EQ(reader.next_element(), true);
            ASSERT_EQ(reader.read_unsigned(), 1u);
            ASSERT_EQ(reader.next_element(), true);
            ASSERT_TRUE(reader.skip_value());
            ASSERT_EQ(reader.next_element(), true);
            // peek reports the kind of the next value without consuming it; the inner object is
            // then skipped whole.
            ASSERT_EQ(reader.peek(), JsonReader::Kind::Object);
            ASSERT_TRUE(reader.skip_value());
            ASSERT_EQ(reader.next_element(), false);
        } else if (key == "b") {
            ASSERT_TRUE(reader.begin_object());
            ASSERT_EQ(reader.next_key(key), true);
            EXPECT_EQ(key, "c");
            ASSERT_EQ(reader.read_bool(), true);
            // A false from next_key consumes the inner closing brace, so the outer loop resumes at
            // the next outer key.
            ASSERT_EQ(reader.next_key(key), false);
        } else {
            ASSERT_EQ(reader.read_string(), "e");
        }
    }
    EXPECT_EQ(seen, "a;b;d;");
    // finish is called only after the outer object's close, to check that nothing but white space
    // remains.
    EXPECT_TRUE(reader.finish());
}

TEST(JsonReader, ErrorsNameLineAndColumn) {
    // The line is counted from the newline, and the column is 1-based from the line start. The two
    // spaces, "a", the colon and one space fill columns 1 to 7, so the bad value "tru" starts at
    // column 8.
    JsonReader reader("{\n  \"a\": tru\n}");
    ASSERT_TRUE(reader.begin_object());
    std::string key;
    ASSERT_EQ(reader.next_key(key), true);
    auto skipped = reader.skip_value();
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error(), "expected a value at line 2 column 8");

    JsonReader trailing("[1] x");
    ASSERT_TRUE(trailing.skip_value());
    // The column points at the first unexpected byte, past the skipped space: "[1]" fills 1 to 3,
    // the space 4, and x is at 5.
    EXPECT_EQ(trailing.finish().error(), "unexpected bytes after the document at line 1 column 5");
}

TEST(JsonReader, DeepNestingIsSkippedWithoutRecursion) {
    // At 100000 levels, a reader that recursed once per level could run out of stack; these cases
    // expect skipping to succeed.
    constexpr std::size_t depth = 100000;
    const std::string closed = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_TRUE(check_document(closed));
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"k\":";
    objects += "0" + std::string(depth, '}');
    EXPECT_TRUE(check_document(objects));

    auto unclosed = check_document(std::string(depth, '['));
    ASSERT_FALSE(unclosed);
    // An unclosed stack of arrays fails at the end of input, and a closing brace that does not
    // match the innermost open array fails too.
    EXPECT_TRUE(unclosed.error().starts_with("unexpected end of the document")) << unclosed.error();
    auto mismatched = check_document(std::string(depth, '[') + "}");
    EXPECT_FALSE(mismatched);
}

}  // namespace
}  // namespace hy::core
