// A strict pull reader over one JSON document, the base of every record reader (manifest, install records,
// the launcher server's records). It sees every key, so a record can refuse a key given twice; it takes only
// unsigned integers without sign, fraction or exponent that fit their width; skipping a value of any depth
// uses no recursion, so no document can exhaust the stack.
//
// Errors are texts that end with the place they were found: "... at line L column C" (1-based).
//
// Threads: one reader per document, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace hy::core {

class JsonReader {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };
    template <class T = void>
    using Result = std::expected<T, std::string>;

    explicit JsonReader(std::string_view document);

    // The kind of the next value, after white space; nothing is consumed.
    Result<Kind> peek();

    Result<> read_null();
    Result<bool> read_bool();
    // A JSON integer from 0 to `max`; a sign, fraction, exponent or a larger number is an error.
    Result<std::uint64_t> read_unsigned(std::uint64_t max = UINT64_MAX);
    // A string, unescaped into `out` (replacing its content).
    Result<> read_string(std::string& out);
    Result<std::string> read_string();
    // Skips one value of any kind and depth without recursion.
    Result<> skip_value();

    // Objects: begin_object(), then next_key() until it gives false (the '}' is consumed then); after each key,
    // exactly one value is read or skipped.
    Result<> begin_object();
    Result<bool> next_key(std::string& key);
    // Arrays: begin_array(), then next_element() until it gives false (the ']' is consumed then); after each
    // true, exactly one value is read or skipped.
    Result<> begin_array();
    Result<bool> next_element();

    // Succeeds when only white space remains.
    Result<> finish();

    // An error text for a record-level fault found at the reader's current place.
    std::string error(std::string_view what) const;
    // The same, placed at the start of the key that next_key() gave last (for a key that a record refuses, such as
    // one given twice).
    std::string key_error(std::string_view what) const { return error_at(key_pos_, what); }

    std::size_t offset() const { return pos_; }

private:
    std::string error_at(std::size_t offset, std::string_view what) const;
    std::unexpected<std::string> fail(std::string_view what) const;
    std::unexpected<std::string> fail_at(std::size_t offset, std::string_view what) const;
    std::unexpected<std::string> fail_here(std::string_view expected) const;
    void skip_space();
    Result<> expect_literal(std::string_view word);
    Result<> scan_string(std::string* out);
    Result<std::uint32_t> read_hex4(std::size_t at) const;
    Result<> scan_number();
    Result<> read_key_and_colon(std::string* key);
    Result<> begin_container(char open, std::string_view expected);
    Result<bool> next_in_container(char close, std::string_view expected);

    std::string_view doc_;
    std::size_t pos_ = 0;
    std::size_t key_pos_ = 0;
    bool need_comma_ = false;  // inside a container, after its first element
};

}  // namespace hy::core
