/*
 * Tests the table-driven record reader. A RecordTable names a record for its error messages and
 * lists each key with a required flag and a member reader. Positional array input is read in table
 * order, and a form flag can limit the record to objects only or arrays only. Members left absent
 * keep the struct's own defaults. Every error names the record and its line and column.
 */
#include "hy/core/record_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hy::core {
namespace {

// A record shaped like the launcher's settings: nine values, none required, defaults that are not zero, read as
// an object or as an array of up to nine values.
struct Sample {
    std::string library = "/games";
    std::string channel = "live";
    std::uint32_t workers = 8;
    std::uint32_t limit = 0;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    bool flag = false;
    std::uint8_t small = 1;
    bool other = true;

    bool operator==(const Sample&) const = default;
};

// Table order is also the positional order of the array form. Since no key is required, "{}" and
// "[]" both give the defaults.
constexpr RecordTable<Sample, 9> kSample{"struct Sample",
                                         {{
                                             {"library", false, read_member<&Sample::library>},
                                             {"channel", false, read_member<&Sample::channel>},
                                             {"workers", false, read_member<&Sample::workers>},
                                             {"limit", false, read_member<&Sample::limit>},
                                             {"note", false, read_member<&Sample::note>},
                                             {"tags", false, read_member<&Sample::tags>},
                                             {"flag", false, read_member<&Sample::flag>},
                                             {"small", false, read_member<&Sample::small>},
                                             {"other", false, read_member<&Sample::other>},
                                         }}};

struct Pair {
    std::string name;
    std::uint64_t size = 0;
    bool operator==(const Pair&) const = default;
};

// Both keys are required here, and only the array form is accepted.
constexpr RecordTable<Pair, 2> kTuple{
    "struct Pair",
    {{{"name", true, read_member<&Pair::name>}, {"size", true, read_member<&Pair::size>}}},
    RecordForm::ArrayOnly};
// Only the object form is accepted. name is required, while size may be absent and then keeps 0.
constexpr RecordTable<Pair, 2> kObject{
    "struct Pair",
    {{{"name", true, read_member<&Pair::name>}, {"size", false, read_member<&Pair::size>}}},
    RecordForm::ObjectOnly};

TEST(RecordReader, ObjectAndArrayFormsKeepTheDefaultsOfWhatIsAbsent) {
    struct Case {
        std::string json;
        Sample expected;
    };
    Sample some;
    some.workers = 2;
    some.note = "n";
    some.tags = {"a", "b"};
    Sample nine{"/x", "test", 3, 4, std::nullopt, {}, true, 255, false};
    // "Workers" differs in case, so it is unknown, and a "workers" nested inside an unknown value
    // is never read. A null note leaves the optional empty. A six-value array fills the first six
    // members in table order and leaves the rest at their defaults.
    const Case cases[] = {
        {"{}", Sample{}},
        {"[]", Sample{}},
        {R"({"tags":["a","b"],"note":"n","workers":2,"Workers":99,"x":{"y":[1,{"workers":5}]}})", some},
        {R"({"note":null})", Sample{}},
        {R"(["/x","test",3,4,null,[],true,255,false])", nine},
        {R"(["/games","live",2,0,"n",["a","b"]])", some},
    };
    for (const Case& c : cases) {
        auto read = record_from_json(c.json, kSample);
        ASSERT_TRUE(read) << c.json << ": " << read.error();
        EXPECT_EQ(*read, c.expected) << c.json;
    }
}

TEST(RecordReader, EveryFaultNamesTheRecordAndItsPlace) {
    struct Case {
        std::string json;
        std::string error;
    };
    // The ten-value array fails at its extra value in column 41. A duplicate key, known or not,
    // fails at the second occurrence: in {"workers":1,"workers":1}, column 14. The bound for small
    // is 255, matching its 8-bit type, and the error sits on the value at column 10.
    const Case cases[] = {
        {R"(["/x","test",3,4,null,[],true,255,false,0])",
         "invalid length 10, expected struct Sample with at most 9 elements at line 1 column 41"},
        {R"({"workers":1,"workers":1})", "duplicate field `workers` in struct Sample at line 1 column 14"},
        {R"({"x":1,"y":2,"x":3})", "duplicate field `x` in struct Sample at line 1 column 14"},
        {"null", "invalid type: null, expected struct Sample at line 1 column 1"},
        {R"("x")", "invalid type: string, expected struct Sample at line 1 column 1"},
        {R"({"tags":"a"})", "invalid type: string, expected a sequence at line 1 column 9"},
        {R"({"small":256})", "the number is larger than 255 at line 1 column 10"},
        {R"({"workers":-1})", "expected an unsigned integer, found a negative number at line 1 column 12"},
        {R"({"library":null})", "expected a string at line 1 column 12"},
        {R"({} x)", "unexpected bytes after the document at line 1 column 4"},
    };
    for (const Case& c : cases) {
        auto read = record_from_json(c.json, kSample);
        ASSERT_FALSE(read) << c.json;
        EXPECT_EQ(read.error(), c.error);
    }
    // A record that takes one form only refuses the other.
    EXPECT_EQ(record_from_json(R"(["a",1])", kTuple), (Pair{"a", 1}));
    EXPECT_EQ(record_from_json(R"({"name":"a","size":1})", kTuple).error(),
              "invalid type: map, expected struct Pair at line 1 column 1");
    // A short array fails after its close at column 6, naming the required count. A missing
    // required key fails past the closing brace: {"size":1} is 10 bytes, so column 11.
    EXPECT_EQ(record_from_json(R"(["a"])", kTuple).error(),
              "invalid length 1, expected struct Pair with 2 elements at line 1 column 6");
    EXPECT_EQ(record_from_json(R"({"name":"a"})", kObject), (Pair{"a", 0}));
    EXPECT_EQ(record_from_json(R"(["a",1])", kObject).error(),
              "invalid type: sequence, expected struct Pair at line 1 column 1");
    EXPECT_EQ(record_from_json(R"({"size":1})", kObject).error(),
              "missing field `name` in struct Pair at line 1 column 11");
}

// A hostile document may hold any number of keys a record does not know; finding the one given twice among them
// must not compare every pair.
TEST(RecordReader, ManyUnknownKeysAndOneOfThemTwice) {
    // Eighty thousand distinct unknown keys must be accepted and skipped while the one known key
    // is still read.
    std::string json = "{";
    for (int i = 0; i < 80000; ++i) json += "\"k" + std::to_string(i) + "\":0,";
    json += R"("channel":"test"})";
    auto read = record_from_json(json, kSample);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->channel, "test");

    // json.size() - 1 is the closing brace, so the new pair goes just before it, and its leading
    // comma follows the last value.
    json.insert(json.size() - 1, R"(,"k40000":1)");
    read = record_from_json(json, kSample);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("duplicate field `k40000` in struct Sample at line 1 column "))
        << read.error();
}

}  // namespace
}  // namespace hy::core
