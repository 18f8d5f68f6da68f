// The one table-driven record reader. Every record the launcher reads (manifest, install records, the launcher
// server's records, settings) declares a `RecordTable` of its fields and is read by `read_record`; a record type
// adds a table, never a loop of its own. The rules, the same for every record:
// - A record is a JSON object read by key (exact, case-sensitive), or a JSON array of its values in field order.
//   In the array form a missing trailing value keeps its default (a required one is an error) and one value too
//   many is an error. A table may take one form only: the array (a tuple, such as a manifest's piece) or the
//   object (the top level of a server's answer).
// - A key the record does not define is skipped with its value, whatever that holds.
// - A key given twice in one object is an error at its second occurrence, whether the record defines it or not.
// - When the object ends, an absent required key is an error; an absent optional one keeps what `out` held.
// Errors name the record and end with the reader's place, e.g. "missing field `avatar` in struct Profile at line
// 1 column 80"; a value of the wrong kind reads "invalid type: null, expected struct Profile". Reading takes time
// linear in the document (the unknown keys of one object are kept in a tree, not compared pairwise).
//
// Threads: pure functions over one reader; the thread that owns the reader.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hy/core/json_reader.hpp"

namespace hy::core {

using ReadResult = JsonReader::Result<>;

// One key of record T: its name, whether it must be present, and how its value is read into the record.
template <class T>
struct RecordField {
    std::string_view key;
    bool required = false;
    ReadResult (*read)(JsonReader&, T&) = nullptr;
};

enum class RecordForm : std::uint8_t { ObjectOrArray, ArrayOnly, ObjectOnly };

template <class T, std::size_t N>
struct RecordTable {
    std::string_view name;  // as errors name the record: "struct Profile"
    std::array<RecordField<T>, N> fields;
    RecordForm form = RecordForm::ObjectOrArray;
};

// How errors name a JSON value's kind: "null", "boolean", "number", "string", "sequence", "map".
std::string_view json_kind_name(JsonReader::Kind kind);

// The keys met in one object, so that a key given twice is found however many keys there are.
class SeenKeys {
public:
    // False when `key` was added before.
    bool add(std::string_view key);

private:
    std::set<std::string, std::less<>> keys_;
};

namespace record_detail {

std::unexpected<std::string> wrong_kind(const JsonReader& reader, JsonReader::Kind kind, std::string_view expected);
std::unexpected<std::string> duplicate_field(const JsonReader& reader, std::string_view key, std::string_view name);
std::unexpected<std::string> missing_field(const JsonReader& reader, std::string_view key, std::string_view name);
std::unexpected<std::string> too_few_values(const JsonReader& reader, std::size_t count, std::size_t fields,
                                            std::string_view name);
std::unexpected<std::string> too_many_values(const JsonReader& reader, std::size_t count, std::size_t fields,
                                             std::string_view name);

template <class M>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
    using Record = C;
    using Value = V;
};

template <class V>
inline constexpr bool kIsOptional = false;
template <class V>
inline constexpr bool kIsOptional<std::optional<V>> = true;

}  // namespace record_detail

// Reads one record into `out`, which holds the defaults on entry.
template <class T, std::size_t N>
ReadResult read_record(JsonReader& reader, T& out, const RecordTable<T, N>& table) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == JsonReader::Kind::Object && table.form != RecordForm::ArrayOnly) {
        if (auto ok = reader.begin_object(); !ok) return ok;
        std::bitset<N> seen;
        SeenKeys others;
        std::string key;  // record keys are short: the small-string buffer holds them without allocating
        for (;;) {
            auto more = reader.next_key(key);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            std::size_t i = 0;
            while (i < N && table.fields[i].key != key) ++i;
            if (i == N) {
                if (!others.add(key)) return record_detail::duplicate_field(reader, key, table.name);
                if (auto ok = reader.skip_value(); !ok) return ok;
                continue;
            }
            if (seen[i]) return record_detail::duplicate_field(reader, key, table.name);
            seen[i] = true;
            if (auto ok = table.fields[i].read(reader, out); !ok) return ok;
        }
        for (std::size_t i = 0; i < N; ++i)
            if (table.fields[i].required && !seen[i])
                return record_detail::missing_field(reader, table.fields[i].key, table.name);
        return {};
    }
    if (*kind == JsonReader::Kind::Array && table.form != RecordForm::ObjectOnly) {
        if (auto ok = reader.begin_array(); !ok) return ok;
        std::size_t count = 0;
        for (;; ++count) {
            auto more = reader.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (count == N) return record_detail::too_many_values(reader, count + 1, N, table.name);
            if (auto ok = table.fields[count].read(reader, out); !ok) return ok;
        }
        for (std::size_t i = count; i < N; ++i)
            if (table.fields[i].required) return record_detail::too_few_values(reader, count, N, table.name);
        return {};
    }
    return record_detail::wrong_kind(reader, *kind, table.name);
}

// A whole document holding one record and nothing after it but white space. `out` holds the defaults.
template <class T, std::size_t N>
std::expected<T, std::string> record_from_json(std::string_view json, const RecordTable<T, N>& table, T out = T{}) {
    JsonReader reader(json);
    if (auto ok = read_record(reader, out, table); !ok) return std::unexpected(ok.error());
    if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
    return out;
}

// A JSON array whose every element `read_item(reader, element)` reads into a new element of `out`.
template <class V, class ReadItem>
ReadResult read_list(JsonReader& reader, std::vector<V>& out, ReadItem&& read_item) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != JsonReader::Kind::Array) return record_detail::wrong_kind(reader, *kind, "a sequence");
    if (auto ok = reader.begin_array(); !ok) return ok;
    out.clear();
    for (;;) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto ok = read_item(reader, out.emplace_back()); !ok) return ok;
    }
}

// null, which makes `out` none, or a value that `read_value(reader, value)` reads into `out`.
template <class V, class ReadValue>
ReadResult read_nullable(JsonReader& reader, std::optional<V>& out, ReadValue&& read_value) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == JsonReader::Kind::Null) {
        out.reset();
        return reader.read_null();
    }
    V value{};
    if (auto ok = read_value(reader, value); !ok) return ok;
    out = std::move(value);
    return {};
}

// The value of one plain field, read straight into `Member` by the member's type: a text, a bool, an unsigned
// integer within its width, a list of texts, or any of these as an optional that null makes none.
template <auto Member>
ReadResult read_member(JsonReader& reader, typename record_detail::MemberOf<decltype(Member)>::Record& out);

namespace record_detail {

template <class V>
ReadResult read_plain(JsonReader& reader, V& value) {
    if constexpr (std::is_same_v<V, std::string>) {
        return reader.read_string(value);
    } else if constexpr (std::is_same_v<V, bool>) {
        auto flag = reader.read_bool();
        if (!flag) return std::unexpected(flag.error());
        value = *flag;
        return {};
    } else if constexpr (std::is_integral_v<V> && std::is_unsigned_v<V>) {
        auto number = reader.read_unsigned(static_cast<std::uint64_t>(static_cast<V>(-1)));
        if (!number) return std::unexpected(number.error());
        value = static_cast<V>(*number);
        return {};
    } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
        return read_list(reader, value, [](JsonReader& r, std::string& text) { return r.read_string(text); });
    } else if constexpr (kIsOptional<V>) {
        return read_nullable(reader, value, [](JsonReader& r, auto& inner) { return read_plain(r, inner); });
    } else {
        static_assert(sizeof(V) == 0, "a field of this type needs a reader of its own");
    }
}

}  // namespace record_detail

template <auto Member>
ReadResult read_member(JsonReader& reader, typename record_detail::MemberOf<decltype(Member)>::Record& out) {
    return record_detail::read_plain(reader, out.*Member);
}

}  // namespace hy::core
