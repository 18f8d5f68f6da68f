// The utility layer: SHA-256, base64 in both alphabets, UTF-8 with its one lossy rule, parallel_for.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hy/core/util/base64.hpp"
#include "hy/core/util/parallel.hpp"
#include "hy/core/util/sha256.hpp"
#include "hy/core/util/utf8.hpp"

namespace hy::core {
namespace {

TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(sha256_hex(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string million(1000000, 'a');
    EXPECT_EQ(sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    const std::byte bytes[] = {std::byte{'a'}, std::byte{'b'}, std::byte{'c'}};
    EXPECT_EQ(sha256_hex(std::span<const std::byte>(bytes)), sha256_hex(std::string_view("abc")));
    EXPECT_EQ(sha256(std::string_view("abc"))[0], std::byte{0xba});

    EXPECT_TRUE(is_sha256_hex(sha256_hex(std::string_view("x"))));
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), "A" + std::string(63, 'a'),
                                   "g" + std::string(63, 'a'), std::string()})
        EXPECT_FALSE(is_sha256_hex(bad)) << bad;
}

// Transfer workers hash pieces on many threads at once.
TEST(Sha256Hex, ManyThreadsAtOnce) {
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
    EXPECT_EQ(base64url(std::as_bytes(std::span(octets))), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
}

TEST(Base64, DecodingIsStrict) {
    for (const std::string bad : {"Zg", "Zg=", "Zm9", "Z===", "Zg=a", "Zh==", "Zm9=", "Zm 9v", "-_8=", "Zm9v\n", "Z"})
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
    for (const std::string bad : {"Zg==", "+/8", "Zh", "Zm9", "Z", "Zm9vY", "Zm9v\n"})
        EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
}

TEST(Utf8, OneReplacementPerIllFormedSequence) {
    struct Case {
        std::string bytes, lossy;
    };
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
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy) << c.bytes;
    }
    std::string out;
    for (const char32_t cp : {U'a', U'\u00e4', U'\u20ac', U'\U0001F600'}) append_utf8(out, cp);
    EXPECT_EQ(out, "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    std::vector<char32_t> decoded;
    EXPECT_FALSE(
        decode_utf8("a\xFF\xE2\x82\xAC", [&](char32_t cp, std::size_t, std::size_t) { decoded.push_back(cp); }));
    EXPECT_EQ(decoded, (std::vector<char32_t>{U'a', 0xFFFD, U'\u20ac'}));
}

TEST(ParallelFor, EveryIndexOnceOnAtMostTheThreadsAsked) {
    for (const unsigned threads : {0u, 1u, 3u, 64u}) {
        std::vector<std::atomic<int>> hits(1000);
        std::mutex mutex;
        std::set<unsigned> workers;
        parallel_for_workers(hits.size(), threads, [&](unsigned worker, std::size_t i) {
            hits[i].fetch_add(1);
            std::lock_guard lock(mutex);
            workers.insert(worker);
        });
        for (const auto& hit : hits) EXPECT_EQ(hit.load(), 1);
        if (threads > 0) {
            EXPECT_LE(workers.size(), threads);
        }
        EXPECT_TRUE(*workers.rbegin() < std::max(threads, std::thread::hardware_concurrency()));
    }
    int calls = 0;
    parallel_for(0, 4, [&](std::size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace hy::core
