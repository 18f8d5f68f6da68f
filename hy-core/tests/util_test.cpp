// The utility layer: SHA-256, base64 in both alphabets, UTF-8 with its one lossy rule, parallel_for, white space,
// control characters, hex digits and %XX escapes, ASCII case, and the descriptor owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hy/core/util/ascii.hpp"
#include "hy/core/util/base64.hpp"
#include "hy/core/util/controls.hpp"
#include "hy/core/util/hex.hpp"
#include "hy/core/util/parallel.hpp"
#include "hy/core/util/sha256.hpp"
#include "hy/core/util/unique_fd.hpp"
#include "hy/core/util/utf8.hpp"
#include "hy/core/util/white_space.hpp"

namespace hy::core {
namespace {

// Checks sha256_hex against fixed digests of the empty input, of "abc" and of a million 'a' bytes,
// and checks that the byte-span and text overloads agree.
TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(sha256_hex(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A million bytes spans many 64-byte blocks, so the per-block loop is tested and not only the
    // final padded block.
    const std::string million(1000000, 'a');
    EXPECT_EQ(sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    const std::byte bytes[] = {std::byte{'a'}, std::byte{'b'}, std::byte{'c'}};
    EXPECT_EQ(sha256_hex(std::span<const std::byte>(bytes)), sha256_hex(std::string_view("abc")));
    // sha256 returns the raw digest, whose first byte must match the first two hex digits of the
    // "abc" digest above.
    EXPECT_EQ(sha256(std::string_view("abc"))[0], std::byte{0xba});

    EXPECT_TRUE(is_sha256_hex(sha256_hex(std::string_view("x"))));
    // is_sha256_hex needs exactly 64 lowercase hex digits, so one digit short, one too many, an
    // upper-case digit, a non-hex letter or an empty string all fail.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), "A" + std::string(63, 'a'),
                                   "g" + std::string(63, 'a'), std::string()})
        EXPECT_FALSE(is_sha256_hex(bad)) << bad;
}

// Transfer workers hash pieces on many threads at once.
TEST(Sha256Hex, ManyThreadsAtOnce) {
    // Four threads each hash the same input twenty times; any mutable state shared inside the
    // hasher would show up as a mismatched result.
    const std::string data(100000, 'q');
    const std::string expected = sha256_hex(data);
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) result = sha256_hex(data);
        });
    for (auto& t : threads) t.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

// Each case goes through both encoders and both decoders: the standard alphabet pads to a multiple
// of four with '=', while the URL alphabet drops the padding and uses '-' and '_' where the
// standard one has '+' and '/'.
TEST(Base64, BothAlphabetsBothWays) {
    struct Case {
        std::string bytes, standard, url;
    };
    // RFC 4648 section 10, and bytes whose digits differ between the alphabets.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff", "+/8=", "-_8"},
        {std::string("\0\x10\x83\x10\x51\x87", 6), "ABCDEFGH", "ABCDEFGH"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64(c.bytes), c.standard);
        EXPECT_EQ(base64url(c.bytes), c.url);
        EXPECT_EQ(base64_decode(c.standard), c.bytes);
        EXPECT_EQ(base64url_decode(c.url), c.bytes);
    }
    // RFC 7636 appendix B: a verifier's 32 octets.
    const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                                    22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
    // 32 bytes are ten full 3-byte groups (40 digits) plus 2 leftover bytes (3 digits), so the
    // unpadded result is 43 digits long.
    EXPECT_EQ(base64url(std::as_bytes(std::span(octets))), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
}

TEST(Base64, DecodingIsStrict) {
    // The standard decoder refuses missing or partial padding, too much padding, data after
    // padding, non-zero leftover bits in the last digit, spaces, newlines, URL-alphabet digits and
    // a lone digit.
    for (const std::string bad : {"Zg", "Zg=", "Zm9", "Z===", "Zg=a", "Zh==", "Zm9=", "Zm 9v", "-_8=", "Zm9v\n", "Z"})
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
    // The URL decoder refuses any padding, standard-alphabet digits, non-zero leftover bits, a
    // single leftover digit after a full group of four, and newlines.
    for (const std::string bad : {"Zg==", "+/8", "Zh", "Zm9", "Z", "Zm9vY", "Zm9v\n"})
        EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
}

TEST(Utf8, OneReplacementPerIllFormedSequence) {
    struct Case {
        std::string bytes, lossy;
    };
    // The UTF-8 form of U+FFFD, which utf8_lossy puts in place of each ill-formed sequence.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", ""},
        {"plain \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "plain \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xE2\x82", r},  // a sequence cut short is one character
        {"\xE2\x82"
         "A",
         r + "A"},
        {"\xF0\x9F\x98", r},
        {"\xC0\xAF", r + r},                       // an overlong form: neither byte can belong to a sequence
        {"\xED\xA0\x80", r + r + r},               // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself
        {"\xE0\x80\xAF", r + r + r},               // an overlong '/' in three bytes
        {"\xF5\x80\x80\x80", r + r + r + r},       // a lead byte no sequence has
        {"\xE2\x28\xA1", r + "(" + r},             // a lead byte followed by ASCII
        {"\x80\x80", r + r},
        {r, r},  // U+FFFD itself is well-formed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
        // Input is valid exactly when utf8_lossy leaves it unchanged, and that includes an input
        // that already holds U+FFFD.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy) << c.bytes;
    }
    std::string out;
    // Encodes code points that take one, two, three and four bytes in turn.
    for (const char32_t cp : {U'a', U'\u00e4', U'\u20ac', U'\U0001F600'}) append_utf8(out, cp);
    EXPECT_EQ(out, "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    std::vector<char32_t> decoded;
    // decode_utf8 hands each code point to the callback, puts 0xFFFD in place of the stray byte
    // and keeps going, and returns false for this ill-formed input.
    EXPECT_FALSE(
        decode_utf8("a\xFF\xE2\x82\xAC", [&](char32_t cp, std::size_t, std::size_t) { decoded.push_back(cp); }));
    EXPECT_EQ(decoded, (std::vector<char32_t>{U'a', 0xFFFD, U'\u20ac'}));
}

TEST(WhiteSpace, UnicodesPropertyAndNothingNearIt) {
    const char32_t members[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Neighbours of each run, and the characters that look like space but are not White_Space.
    const char32_t others[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0xA1,
                               0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A, 0x202E, 0x2030,
                               0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD, U'a'};
    // For each member, white_space_length on its encoding followed by 'x' must equal the
    // encoding's byte length, so exactly one character is consumed and the count stops at 'x'.
    for (const char32_t c : members) {
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
        std::string text;
        append_utf8(text, c);
        EXPECT_EQ(white_space_length(text + "x"), text.size()) << std::hex << static_cast<unsigned>(c);
    }
    // A non-member encoded alone must give a length of zero, so nothing next to a White_Space
    // range is taken for one.
    for (const char32_t c : others) {
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
        std::string text;
        append_utf8(text, c);
        EXPECT_EQ(white_space_length(text), 0u) << std::hex << static_cast<unsigned>(c);
    }
    // A cut or lone lead byte is no white space, whatever it would have begun.
    for (const std::string_view broken : {"", "\xE2\x80", "\xC2", "\xE3\x80", "\x80\x80"})
        EXPECT_EQ(white_space_length(broken), 0u);
}

// split_white_space breaks at any run of White_Space characters, multi-byte ones included, and
// drops leading and trailing runs, so an empty or all-space text gives no words.
TEST(WhiteSpace, SplitIntoWords) {
    struct Case {
        std::string text;
        std::vector<std::string_view> words;
    };
    const Case cases[] = {
        {"", {}},
        {" \t\r\n", {}},
        {"GET /callback?x HTTP/1.1", {"GET", "/callback?x", "HTTP/1.1"}},
        {"\u3000a\u00A0\u00A0b\u2028", {"a", "b"}},
        {"a\xFF b\xE2\x80", {"a\xFF", "b\xE2\x80"}},  // bytes that are not UTF-8 stay in their words
        {"\xC3\xA4\xC2\x85\xC3\xB6", {"\xC3\xA4", "\xC3\xB6"}},
    };
    // The expected words are views into c.text, which lives in the cases array for the whole loop.
    for (const Case& c : cases) EXPECT_EQ(split_white_space(c.text), c.words) << c.text;
}

// control_length gives the byte length of a control character at the very start of the text: 1 for
// C0 controls and DEL, 2 for a two-byte C1 control, and 0 otherwise, including for a cut lead byte
// and for a control that is not first.
TEST(Controls, AsciiAndC1) {
    struct Case {
        std::string_view text;
        std::size_t length;
    };
    const Case cases[] = {
        {"", 0},
        {std::string_view("\0", 1), 1},
        {"\x1F", 1},
        {"\x7F", 1},
        {" ", 0},
        {"~", 0},
        {"\xC2\x80", 2},
        {"\xC2\x9F", 2},
        {"\xC2\xA0", 0},
        {"\xC2", 0},
        {"\xC2"
         "A",
         0},
        {"\xC3\x80", 0},
        {"a\x01", 0},
        {"\xE2\x80\x80", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(control_length(c.text), c.length) << testing::PrintToString(std::string(c.text));
        // starts_with_c1_control must hold exactly for the cases of length 2.
        EXPECT_EQ(starts_with_c1_control(c.text), c.length == 2) << testing::PrintToString(std::string(c.text));
    }
}

TEST(Hex, DigitsBothWays) {
    // hex_digit and hex_value must round-trip every value from 0 to 15, whether the digit is given
    // in lower or upper case.
    for (unsigned value = 0; value < 16; ++value) {
        EXPECT_EQ(hex_value(hex_digit(value)), static_cast<int>(value));
        EXPECT_EQ(hex_value(ascii_upper(hex_digit(value))), static_cast<int>(value));
    }
    // hex_digit(0x1F) must give 'f', the same digit as 0x1F & 0xF = 15.
    EXPECT_EQ(std::string({hex_digit(0), hex_digit(9), hex_digit(10), hex_digit(15), hex_digit(0x1F)}), "09aff");
    // Each of these sits just outside a digit or letter range, or is a non-ASCII byte, and must
    // give -1.
    for (const char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\xC3'}) EXPECT_EQ(hex_value(c), -1) << c;
}

TEST(Hex, PercentDecodingReplacesInvalidUtf8) {
    // Each valid %XX becomes its byte, and decoded bytes that do not form UTF-8 come out as U+FFFD
    // under the same per-sequence rule as utf8_lossy.
    EXPECT_EQ(percent_decode("/a%20b/%C3%A9.txt"), "/a b/\xc3\xa9.txt");
    EXPECT_EQ(percent_decode("/%FF%41"),
              "/\xef\xbf\xbd"
              "A");
    EXPECT_EQ(percent_decode("/%E2%82"), "/\xef\xbf\xbd");                             // a cut sequence
    EXPECT_EQ(percent_decode("/%ED%A0%80"), "/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate
    // A '%' not followed by two hex digits is kept as it is, together with whatever follows it.
    EXPECT_EQ(percent_decode("/100%/%zz/%4"), "/100%/%zz/%4");
    // Escapes decode in either case, a literal '+' stays '+' and is not turned into a space, and a
    // trailing lone '%' is kept.
    EXPECT_EQ(percent_decode("%2b+%2F%2f%"), "++//%");
}

// Only A-Z and a-z change, so the characters next to those ranges, digits, space and every
// non-ASCII byte must come through unchanged.
TEST(AsciiCase, LettersOnlyWhateverTheBytes) {
    const std::string all = "@AZ[`az{09 \xC3\x84\xC3\xA4\xC4\xB0\xFF";
    EXPECT_EQ(lowercase_ascii(all), "@az[`az{09 \xC3\x84\xC3\xA4\xC4\xB0\xFF");
    EXPECT_EQ(uppercase_ascii(all), "@AZ[`AZ{09 \xC3\x84\xC3\xA4\xC4\xB0\xFF");
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},           {"Game.EXE", "game.exe", true},  {"gzip", "GZip", true}, {"q", "qq", false},
        {"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are not letters
        {"@", "`", false},        {"\xC3\x84", "\xC3\xA4", false},  // only ASCII letters
        {"I", "\xC4\xB1", false},
    };
    // Only ASCII letters compare without regard to case, so strings of different lengths,
    // non-letters one case bit apart and non-ASCII letters all compare unequal.
    for (const Case& c : cases) EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " " << c.b;
}

// fcntl with F_GETFD returns -1 for a descriptor that is not open, so this reports whether fd is
// still open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItOwnsOnceAndOnlyThat) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    {
        UniqueFd read(ends[0]);
        UniqueFd write(ends[1]);
        EXPECT_TRUE(read);
        EXPECT_FALSE(UniqueFd());
        UniqueFd moved(std::move(read));
        // A moved-from UniqueFd is empty, so when it is destroyed it closes nothing, and ends[0]
        // is closed once, by whichever owner holds it.
        EXPECT_FALSE(read);
        EXPECT_EQ(moved.get(), ends[0]);
        // Taking another descriptor closes the one held before.
        moved = std::move(write);
        EXPECT_FALSE(is_open(ends[0]));
        EXPECT_TRUE(is_open(ends[1]));
        // Given up, it is the caller's.
        EXPECT_EQ(moved.release(), ends[1]);
        EXPECT_FALSE(moved);
    }
    // After release, leaving the scope closed neither end, so ends[1] is still open and has to be
    // closed here by hand.
    EXPECT_TRUE(is_open(ends[1]));
    ::close(ends[1]);
    {
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        // Both owners still hold their descriptors at the end of this scope, so each destructor
        // must close its own end.
        UniqueFd read(ends[0]);
        UniqueFd write(ends[1]);
    }
    EXPECT_FALSE(is_open(ends[0]));
    EXPECT_FALSE(is_open(ends[1]));
}

TEST(ParallelFor, EveryIndexOnceOnAtMostTheThreadsAsked) {
    // A count of 0 leaves the number of threads to parallel_for_workers, and 64 will usually be
    // more threads than the machine has cores.
    for (const unsigned threads : {0u, 1u, 3u, 64u}) {
        // Atomic counters let workers count concurrently; the set of worker numbers is a plain
        // std::set, so it needs the mutex.
        std::vector<std::atomic<int>> hits(1000);
        std::mutex mutex;
        std::set<unsigned> workers;
        parallel_for_workers(hits.size(), threads, [&](unsigned worker, std::size_t i) {
            hits[i].fetch_add(1);
            std::lock_guard lock(mutex);
            workers.insert(worker);
        });
        // Every one of the 1000 indices must be run exactly once, never skipped and never
        // repeated.
        for (const auto& hit : hits) EXPECT_EQ(hit.load(), 1);
        if (threads > 0) {
            EXPECT_LE(workers.size(), threads);
        }
        // With 64 threads on an 8-core machine, max(64, 8) = 64, so worker numbers 0 to 63 are
        // accepted; with 0 threads the bound is the core count alone.
        EXPECT_TRUE(*workers.rbegin() < std::max(threads, std::thread::hardware_concurrency()));
    }
    int calls = 0;
    // With zero items the body is never called, whatever thread count is given.
    parallel_for(0, 4, [&](std::size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace hy::core
