/*
 * Decodes form-encoded text: query_param walks the &-separated pieces, decodes each name and
 * value, and returns the value of the first piece whose decoded name matches.
 */
#include "hy/client/url_form.hpp"

#include <algorithm>

#include "hy/core/util/hex.hpp"

namespace hy::client {

std::string form_decode(std::string_view text) {
    // A "+" is a space; an escaped one ("%2B") is decoded after this and stays a "+".
    std::string spaced(text);
    std::ranges::replace(spaced, '+', ' ');
    return hy::core::percent_decode(spaced);
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pieces, as from "&&" or a trailing "&", are skipped.
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        const std::string_view rawName = piece.substr(0, eq);
        const std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        // A piece without "=" is a name with an empty value: in "a&b=1", "a" is found as "".
        if (form_decode(rawName) == name) return form_decode(rawValue);
    }
    return std::nullopt;
}

}  // namespace hy::client
