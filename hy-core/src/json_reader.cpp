/*
 * A pull reader over a JSON document held in memory. The caller asks for each value in turn: peek
 * at its kind, read a scalar, open a container and step through it with next_key or next_element,
 * or skip a value whole, and at the end call finish to check that only whitespace follows. The
 * reader's state is a byte offset into the document and one need_comma_ flag. Each error is a
 * string with the line and column of the offending byte. Strings are unescaped, with surrogate
 * pairs joined and non-ASCII bytes checked as UTF-8. Numbers are read only as bounded unsigned
 * integers, or checked without keeping their value.
 */
#include "hy/core/json_reader.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "hy/core/util/hex.hpp"
#include "hy/core/util/utf8.hpp"

namespace hy::core {
namespace {

// Bytes that end the plain run of a string: the quotation mark, the reverse solidus, control characters and every
// non-ASCII byte (which takes the UTF-8 check). Everything else is copied as it is.
constexpr std::array<bool, 256> make_string_stops() {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 256; ++c) stops[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    return stops;
}
constexpr std::array<bool, 256> kStringStop = make_string_stops();

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

JsonReader::JsonReader(std::string_view document) : doc_(document) {}

std::string JsonReader::error(std::string_view what) const { return error_at(pos_, what); }

std::string JsonReader::error_at(std::size_t offset, std::string_view what) const {
    std::size_t line = 1, column = 1;
    const std::size_t end = offset < doc_.size() ? offset : doc_.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (doc_[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    std::string text(what);
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(column);
    return text;
}

void JsonReader::skip_space() {
    while (pos_ < doc_.size() && is_space(doc_[pos_])) ++pos_;
}

std::unexpected<std::string> JsonReader::fail(std::string_view what) const { return std::unexpected(error(what)); }

// At the end of the document the message names the end rather than what was expected there.
std::unexpected<std::string> JsonReader::fail_here(std::string_view expected) const {
    if (pos_ >= doc_.size()) return fail("unexpected end of the document");
    std::string what = "expected ";
    what += expected;
    return fail(what);
}

// Decides from the first byte alone and consumes nothing; the value's own reader checks the rest,
// so "nul" still peeks as Null and fails later.
JsonReader::Result<JsonReader::Kind> JsonReader::peek() {
    skip_space();
    if (pos_ >= doc_.size()) return fail("unexpected end of the document");
    switch (doc_[pos_]) {
        case 'n': return Kind::Null;
        case 't':
        case 'f': return Kind::Bool;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        default:
            if (doc_[pos_] == '-' || is_digit(doc_[pos_])) return Kind::Number;
            return fail("expected a value");
    }
}

JsonReader::Result<> JsonReader::expect_literal(std::string_view word) {
    // substr clips at the end of the document, so a literal cut short compares unequal and fails
    // instead of reading past the end.
    if (doc_.substr(pos_, word.size()) != word) return fail("expected a value");
    pos_ += word.size();
    return {};
}

JsonReader::Result<> JsonReader::read_null() {
    skip_space();
    // Checking the first byte here gives "expected null"; expect_literal alone would only say
    // "expected a value".
    if (pos_ >= doc_.size() || doc_[pos_] != 'n') return fail_here("null");
    return expect_literal("null");
}

JsonReader::Result<bool> JsonReader::read_bool() {
    skip_space();
    if (pos_ < doc_.size() && doc_[pos_] == 't') {
        if (auto ok = expect_literal("true"); !ok) return std::unexpected(ok.error());
        return true;
    }
    if (pos_ < doc_.size() && doc_[pos_] == 'f') {
        if (auto ok = expect_literal("false"); !ok) return std::unexpected(ok.error());
        return false;
    }
    return fail_here("true or false");
}

JsonReader::Result<std::uint64_t> JsonReader::read_unsigned(std::uint64_t max) {
    skip_space();
    if (pos_ >= doc_.size()) return fail("unexpected end of the document");
    const char first = doc_[pos_];
    if (first == '-') return fail("expected an unsigned integer, found a negative number");
    if (!is_digit(first)) return fail("expected an unsigned integer");
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    bool too_large = false;
    while (pos_ < doc_.size() && is_digit(doc_[pos_])) {
        const auto digit = static_cast<std::uint64_t>(doc_[pos_] - '0');
        // value * 10 + digit exceeds UINT64_MAX exactly when value > (UINT64_MAX - digit) / 10, so
        // overflow is caught before the multiply. The loop still consumes every digit, so the
        // error points at the start of the whole number.
        if (value > (UINT64_MAX - digit) / 10) too_large = true;
        value = value * 10 + digit;
        ++pos_;
    }
    // The leading zero is judged after all digits are read: "007" fails at its first byte, while a
    // lone "0" passes.
    if (first == '0' && pos_ - start > 1) return fail_at(start, "a number has a leading zero");
    // A fraction or exponent is refused here; without this check its '.' or 'e' would be left as
    // the next bytes to read.
    if (pos_ < doc_.size() && (doc_[pos_] == '.' || doc_[pos_] == 'e' || doc_[pos_] == 'E'))
        return fail_at(start, "expected an unsigned integer, found a fraction or exponent");
    // With max 255, "256" fails as "the number is larger than 255", placed at the number's first
    // digit.
    if (too_large || value > max) {
        std::string what = "the number is larger than ";
        what += std::to_string(max);
        return fail_at(start, what);
    }
    return value;
}

std::unexpected<std::string> JsonReader::fail_at(std::size_t offset, std::string_view what) const {
    return std::unexpected(error_at(offset, what));
}

JsonReader::Result<> JsonReader::read_string(std::string& out) {
    out.clear();
    skip_space();
    if (pos_ >= doc_.size() || doc_[pos_] != '"') return fail_here("a string");
    ++pos_;
    return scan_string(&out);
}

JsonReader::Result<std::string> JsonReader::read_string() {
    std::string out;
    if (auto ok = read_string(out); !ok) return std::unexpected(ok.error());
    return out;
}

// Reads the rest of a string whose opening quotation mark is consumed; unescapes into `out` when given, else only
// checks it.
JsonReader::Result<> JsonReader::scan_string(std::string* out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(doc_.data());
    const std::size_t size = doc_.size();
    for (;;) {
        // Each pass copies a whole run of plain bytes in one append, then deals with the single
        // byte that stopped it: the closing quote, a non-ASCII lead byte, a control character or a
        // backslash.
        const std::size_t run = pos_;
        while (pos_ < size && !kStringStop[bytes[pos_]]) ++pos_;
        if (out && pos_ > run) out->append(doc_.data() + run, pos_ - run);
        if (pos_ >= size) return fail("the string is not closed");
        const unsigned char c = bytes[pos_];
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (c >= 0x80) {
            // A length of 0 is taken as an invalid sequence; a valid sequence is copied as its own
            // bytes.
            const std::size_t n = utf8_sequence_length(doc_.substr(pos_));
            if (n == 0) return fail("the string holds invalid UTF-8");
            if (out) out->append(doc_.data() + pos_, n);
            pos_ += n;
            continue;
        }
        if (c < 0x20) return fail("the string holds a control character");
        // c == '\\'
        if (pos_ + 1 >= size) return fail("the string is not closed");
        const char e = doc_[pos_ + 1];
        char plain = 0;
        switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: return fail("the string holds an invalid escape");
        }
        if (plain) {
            if (out) out->push_back(plain);
            pos_ += 2;
            continue;
        }
        auto unit = read_hex4(pos_ + 2);
        if (!unit) return std::unexpected(unit.error());
        std::uint32_t cp = *unit;
        std::size_t next = pos_ + 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The backslash and u must both be present before the second four hex digits are read.
            if (next + 1 >= size || doc_[next] != '\\' || doc_[next + 1] != 'u')
                return fail("the string holds an unpaired surrogate escape");
            auto low = read_hex4(next + 2);
            if (!low) return std::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return fail("the string holds an unpaired surrogate escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            next += 6;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("the string holds an unpaired surrogate escape");
        }
        if (out) append_utf8(*out, static_cast<char32_t>(cp));
        // pos_ moves past the escape, or past both escapes of a pair, only once the whole of it
        // has been accepted.
        pos_ = next;
    }
}

JsonReader::Result<std::uint32_t> JsonReader::read_hex4(std::size_t at) const {
    if (at + 4 > doc_.size()) return fail("the string holds an invalid escape");
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int h = hex_value(doc_[at + i]);
        if (h < 0) return fail("the string holds an invalid escape");
        value = value * 16 + static_cast<std::uint32_t>(h);
    }
    return value;
}

// Any JSON number: the grammar is checked, the value is not kept.
JsonReader::Result<> JsonReader::scan_number() {
    // Expects pos_ on a '-' or a digit, which skip_value checks before calling.
    if (doc_[pos_] == '-') ++pos_;
    if (pos_ >= doc_.size() || !is_digit(doc_[pos_])) return fail("the number has no digits");
    // A zero integer part stands alone: "0.5" and "0e1" pass, "01" fails.
    if (doc_[pos_] == '0') {
        ++pos_;
        if (pos_ < doc_.size() && is_digit(doc_[pos_])) return fail("a number has a leading zero");
    } else {
        while (pos_ < doc_.size() && is_digit(doc_[pos_])) ++pos_;
    }
    if (pos_ < doc_.size() && doc_[pos_] == '.') {
        ++pos_;
        if (pos_ >= doc_.size() || !is_digit(doc_[pos_])) return fail("the number has no digits after its point");
        while (pos_ < doc_.size() && is_digit(doc_[pos_])) ++pos_;
    }
    if (pos_ < doc_.size() && (doc_[pos_] == 'e' || doc_[pos_] == 'E')) {
        ++pos_;
        // The exponent's sign is optional, but at least one digit must follow it.
        if (pos_ < doc_.size() && (doc_[pos_] == '+' || doc_[pos_] == '-')) ++pos_;
        if (pos_ >= doc_.size() || !is_digit(doc_[pos_])) return fail("the number has no digits in its exponent");
        while (pos_ < doc_.size() && is_digit(doc_[pos_])) ++pos_;
    }
    return {};
}

// An explicit stack of open containers (one bit each) instead of recursion, so depth costs heap, not stack.
JsonReader::Result<> JsonReader::skip_value() {
    // Each open container pushes one entry. After every value the inner loop pops closed
    // containers, and it returns once a value ends with the stack empty. For [1,{}], '[' pushes
    // array and 1 is scanned; the comma goes on to {}, which is consumed as empty; ']' pops, and
    // the empty stack returns.
    std::vector<bool> open;  // true: object, false: array
    for (;;) {
        // A value starts here.
        skip_space();
        if (pos_ >= doc_.size()) return fail("unexpected end of the document");
        const char c = doc_[pos_];
        bool expect_key = false;
        // An empty container is consumed whole and then treated like a scalar. A non-empty array
        // goes straight on to its first value; a non-empty object needs a key first.
        if (c == '{' || c == '[') {
            ++pos_;
            skip_space();
            const char close = c == '{' ? '}' : ']';
            if (pos_ < doc_.size() && doc_[pos_] == close) {
                ++pos_;
            } else {
                open.push_back(c == '{');
                if (c == '[') continue;
                expect_key = true;
            }
        } else if (c == '"') {
            ++pos_;
            if (auto ok = scan_string(nullptr); !ok) return ok;
        } else if (c == '-' || is_digit(c)) {
            if (auto ok = scan_number(); !ok) return ok;
        } else if (c == 't') {
            if (auto ok = expect_literal("true"); !ok) return ok;
        } else if (c == 'f') {
            if (auto ok = expect_literal("false"); !ok) return ok;
        } else if (c == 'n') {
            if (auto ok = expect_literal("null"); !ok) return ok;
        } else {
            return fail("expected a value");
        }
        // After a value (or an object's opening brace): close containers until one goes on.
        for (;;) {
            // Once its key and colon are read, control breaks out to read the value that belongs
            // to that key.
            if (expect_key) {
                if (auto ok = read_key_and_colon(nullptr); !ok) return ok;
                break;
            }
            if (open.empty()) return {};
            skip_space();
            const bool object = open.back();
            if (pos_ < doc_.size() && doc_[pos_] == ',') {
                ++pos_;
                // After a comma, an array's next value follows at once; an object's next member
                // first needs its key.
                if (!object) break;
                expect_key = true;
                continue;
            }
            if (pos_ < doc_.size() && doc_[pos_] == (object ? '}' : ']')) {
                ++pos_;
                open.pop_back();
                continue;
            }
            // Anything else after a value inside a container is an error that names both bytes
            // allowed there.
            return fail_here(object ? "',' or '}'" : "',' or ']'");
        }
    }
}

JsonReader::Result<> JsonReader::read_key_and_colon(std::string* key) {
    skip_space();
    if (pos_ >= doc_.size() || doc_[pos_] != '"') return fail_here("a key");
    // Set before the key is scanned, so it holds the offset of the key's opening quote even when
    // scanning fails.
    key_pos_ = pos_;
    ++pos_;
    if (key) key->clear();
    // With a null key the string is only checked, as it is for skip_value.
    if (auto ok = scan_string(key); !ok) return ok;
    skip_space();
    if (pos_ >= doc_.size() || doc_[pos_] != ':') return fail_here("':'");
    ++pos_;
    return {};
}

JsonReader::Result<> JsonReader::begin_container(char open, std::string_view expected) {
    skip_space();
    if (pos_ >= doc_.size() || doc_[pos_] != open) return fail_here(expected);
    ++pos_;
    // A new container owes no comma: its first element or its closing bracket may follow at once.
    need_comma_ = false;
    return {};
}

JsonReader::Result<> JsonReader::begin_object() { return begin_container('{', "an object"); }
JsonReader::Result<> JsonReader::begin_array() { return begin_container('[', "an array"); }

// Where the container ends, the reader is back in the one around it, which has just had an element: so a comma
// is due next there.
JsonReader::Result<bool> JsonReader::next_in_container(char close, std::string_view expected) {
    skip_space();
    // The closing bracket is tested first, so an empty container and one whose last element was
    // just read both close here.
    if (pos_ < doc_.size() && doc_[pos_] == close) {
        ++pos_;
        need_comma_ = true;
        return false;
    }
    // The flag is false only right after begin_container, so only the first element goes without a
    // comma; in [1,2] the second call must find the ','.
    if (need_comma_) {
        if (pos_ >= doc_.size() || doc_[pos_] != ',') return fail_here(expected);
        ++pos_;
    }
    need_comma_ = true;
    return true;
}

JsonReader::Result<bool> JsonReader::next_key(std::string& key) {
    auto more = next_in_container('}', "',' or '}'");
    if (!more || !*more) return more;
    // A trailing comma in an object fails here, because '}' is not a key.
    if (auto ok = read_key_and_colon(&key); !ok) return std::unexpected(ok.error());
    return true;
}

JsonReader::Result<bool> JsonReader::next_element() {
    auto more = next_in_container(']', "',' or ']'");
    if (!more || !*more) return more;
    // A trailing comma: the element promised is the closing bracket.
    skip_space();
    if (pos_ < doc_.size() && doc_[pos_] == ']') return fail("expected a value");
    return true;
}

JsonReader::Result<> JsonReader::finish() {
    skip_space();
    // Only whitespace may follow the top value; any other byte fails at its own position.
    if (pos_ != doc_.size()) return fail("unexpected bytes after the document");
    return {};
}

}  // namespace hy::core
