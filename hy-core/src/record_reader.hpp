// The reading rules every record shares (manifest, install records): a record is an object or an array of its
// values in declaration order; unknown keys are skipped whole; a defined key given twice is an error at its
// second occurrence; absent values take their defaults, absent required ones are an error.
//
// Threads: pure functions over one reader; the thread that owns the reader.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "hy/core/json_reader.hpp"

namespace hy::core::detail {

using ReadResult = JsonReader::Result<>;

// One defined key of record T: its name, whether it may be absent, and how its value is read into the record.
template <class T>
struct Field {
    std::string_view key;
    bool required;
    ReadResult (*read)(JsonReader&, T&);
};

inline std::unexpected<std::string> record_error(const JsonReader& reader, std::string_view what) {
    return std::unexpected(reader.error(what));
}

inline std::string in_quotes(std::string_view text) {
    std::string q = "\"";
    q += text;
    q += '"';
    return q;
}

// Reads one record into `out`, which holds the defaults on entry.
template <class T, std::size_t N>
ReadResult read_record(JsonReader& reader, T& out, const std::array<Field<T>, N>& fields, std::string_view name) {
    std::string key;  // record keys are short: the small-string buffer holds them without allocating
    static_assert(N <= 32);
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    std::uint32_t seen = 0;
    if (*kind == JsonReader::Kind::Object) {
        if (auto ok = reader.begin_object(); !ok) return ok;
        for (;;) {
            auto more = reader.next_key(key);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            std::size_t i = 0;
            while (i < N && fields[i].key != key) ++i;
            if (i == N) {
                if (auto ok = reader.skip_value(); !ok) return ok;
                continue;
            }
            const std::uint32_t bit = std::uint32_t{1} << i;
            if (seen & bit)
                return std::unexpected(
                    reader.key_error("the key " + in_quotes(key) + " occurs twice in the " + std::string(name)));
            seen |= bit;
            if (auto ok = fields[i].read(reader, out); !ok) return ok;
        }
        for (std::size_t i = 0; i < N; ++i)
            if (fields[i].required && !(seen & (std::uint32_t{1} << i)))
                return record_error(reader, "the " + std::string(name) + " has no " + in_quotes(fields[i].key));
        return {};
    }
    if (*kind == JsonReader::Kind::Array) {
        if (auto ok = reader.begin_array(); !ok) return ok;
        std::size_t i = 0;
        for (;; ++i) {
            auto more = reader.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (i == N)
                return record_error(reader,
                                    "the " + std::string(name) + " has more than " + std::to_string(N) + " values");
            if (auto ok = fields[i].read(reader, out); !ok) return ok;
        }
        for (; i < N; ++i)
            if (fields[i].required)
                return record_error(reader,
                                    "the " + std::string(name) + " has no value for " + in_quotes(fields[i].key));
        return {};
    }
    return record_error(reader, "expected an object or array for the " + std::string(name));
}

// Field readers for the plain kinds.
template <class T, std::string T::*member>
ReadResult read_text(JsonReader& reader, T& out) {
    return reader.read_string(out.*member);
}

template <class T, class U, U T::*member>
ReadResult read_uint(JsonReader& reader, T& out) {
    auto value = reader.read_unsigned(static_cast<std::uint64_t>(static_cast<U>(-1)));
    if (!value) return std::unexpected(value.error());
    out.*member = static_cast<U>(*value);
    return {};
}

}  // namespace hy::core::detail
