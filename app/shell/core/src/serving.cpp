/*
 * Serves the page's built-in files from a table of brotli streams. serve_builtin maps a request
 * path to a short list of candidate keys and unpacks the first one that decodes to exactly its
 * recorded size. It then picks a content type from the leading bytes, or else from the extension.
 * For HTML it also attaches the given content security policy, extended with the table's script
 * hashes.
 */
#include "hy/shell/serving.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "hy/core/util/ascii.hpp"
#include "hy/core/util/hex.hpp"

namespace hy::shell {

namespace {

// Input and output are fed to the decoder in slices of at most this many bytes.
constexpr std::size_t kStep = 4096;

struct Magic {
    std::size_t offset;
    std::string_view bytes;
    std::string_view type;
};

using namespace std::string_view_literals;
// Leading-byte signatures, each matched at its offset; the first match in table order sets the
// type.
constexpr std::array kMagic = {
    Magic{0, "\xff\xd8\xff"sv, "image/jpeg"},
    Magic{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Magic{0, "GIF87a"sv, "image/gif"},
    Magic{0, "GIF89a"sv, "image/gif"},
    Magic{8, "WEBP"sv, "image/webp"},
    Magic{0, "\x00\x00\x01\x00"sv, "image/x-icon"},
    Magic{0, "\x00\x01\x00\x00\x00"sv, "application/font-sfnt"},
    Magic{0, "OTTO"sv, "application/font-sfnt"},
    Magic{0, "true\x00"sv, "application/font-sfnt"},
    Magic{0, "wOFF"sv, "application/font-woff"},
    Magic{0, "wOF2"sv, "application/font-woff2"},
    Magic{0, "%PDF-"sv, "application/pdf"},
    Magic{0, "PK\x03\x04"sv, "application/zip"},
    Magic{0, "\x1f\x8b"sv, "application/gzip"},
    Magic{0,
          "\x00"
          "asm"sv,
          "application/wasm"},
    Magic{0, "OggS"sv, "audio/ogg"},
    Magic{0, "ID3"sv, "audio/mpeg"},
    Magic{0, "fLaC"sv, "audio/x-flac"},
};

struct Extension {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array kExtensions = {
    Extension{"html", "text/html"},
    Extension{"htm", "text/html"},
    Extension{"js", "text/javascript"},
    Extension{"mjs", "text/javascript"},
    Extension{"css", "text/css"},
    Extension{"txt", "text/plain"},
    Extension{"svg", "image/svg+xml"},
    Extension{"json", "application/json"},
    Extension{"png", "image/png"},
    Extension{"jpg", "image/jpeg"},
    Extension{"jpeg", "image/jpeg"},
    Extension{"gif", "image/gif"},
    Extension{"webp", "image/webp"},
    Extension{"ico", "image/x-icon"},
    Extension{"ttf", "application/font-sfnt"},
    Extension{"otf", "application/font-sfnt"},
    Extension{"woff", "application/font-woff"},
    Extension{"woff2", "application/font-woff2"},
    Extension{"wasm", "application/wasm"},
    Extension{"xml", "application/xml"},
    Extension{"csv", "text/csv"},
    Extension{"pdf", "application/pdf"},
    Extension{"map", "application/json"},
};

// Splits on runs of spaces and tabs only; e.g. "  a\tb  " gives "a" and "b", and blank text gives
// none.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const auto end = text.find_first_of(" \t");
        words.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end);
    }
    return words;
}

}  // namespace

std::optional<std::string> unpack(std::string_view stream, std::size_t expected_size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    // The file's size is known, so the output is written in place, 4096 bytes at a time, and one byte of room past
    // the end catches a stream that would unpack to more.
    std::string out(expected_size + 1, '\0');
    std::size_t produced = 0, consumed = 0;
    for (;;) {
        // Each call gets at most kStep bytes each way; what the decoder leaves in available_in and
        // available_out shows how much it really used.
        std::size_t available_in = std::min(kStep, stream.size() - consumed);
        const std::size_t offered = available_in;
        const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data() + consumed);
        std::size_t available_out = std::min(kStep, out.size() - produced);
        const std::size_t room = available_out;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        consumed += offered - available_in;
        produced += room - available_out;
        // Output reaching the spare byte means the stream holds more than expected; e.g. 10
        // expected and 11 produced fails.
        if (produced > expected_size) return std::nullopt;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Success is not enough on its own: input left after the stream's end, or output
            // shorter than expected, also fails.
            if (consumed != stream.size() || produced != expected_size) return std::nullopt;
            out.resize(expected_size);
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        // All input was offered and the decoder still wants more, so the stream is cut short. Room
        // for output is never zero here: it could only be zero once the spare byte is filled,
        // which the check above already rejects.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && consumed == stream.size()) return std::nullopt;
    }
}

// The extension comes from the last path segment only, so a dot in a folder name counts for
// nothing; e.g. "a.b/c" has no extension.
std::string content_type_for(std::string_view path, std::string_view bytes) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    const std::string extension =
        dot == std::string_view::npos ? std::string() : hy::core::lowercase_ascii(name.substr(dot + 1));
    // SVG is typed by its extension alone. Every other file is sniffed first, and a matching
    // signature wins over the extension.
    if (extension != "svg") {
        for (const auto& magic : kMagic) {
            // An entry at a nonzero offset also needs the bytes to begin with "RIFF".
            if (bytes.size() >= magic.offset + magic.bytes.size() &&
                bytes.substr(magic.offset, magic.bytes.size()) == magic.bytes &&
                (magic.offset == 0 || bytes.starts_with("RIFF")))
                return std::string(magic.type);
        }
    }
    // With no extension and no matching bytes the file is sent as an octet stream; an extension
    // not in the table falls through to text/html.
    if (dot == std::string_view::npos) return "application/octet-stream";
    for (const auto& known : kExtensions)
        if (known.extension == extension) return std::string(known.type);
    return "text/html";
}

// Directives split on ';' keep their order and words, but empty ones are dropped and the spacing
// is rewritten as "; " between directives and single spaces within.
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
    std::vector<std::vector<std::string>> directives;
    bool has_script = false;
    for (std::string_view rest = policy; !rest.empty();) {
        const auto end = rest.find(';');
        auto words = split_words(rest.substr(0, end));
        if (!words.empty()) {
            std::vector<std::string> directive(words.begin(), words.end());
            // Only a directive named exactly script-src is extended, with 'self' and each hash
            // appended unless already present, so a second pass changes nothing.
            if (directive.front() == "script-src") {
                has_script = true;
                if (std::ranges::find(directive, "'self'") == directive.end()) directive.emplace_back("'self'");
                for (auto hash : hashes)
                    if (std::ranges::find(directive, hash) == directive.end()) directive.emplace_back(hash);
            }
            directives.push_back(std::move(directive));
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // With no script-src, one is appended; e.g. "default-src 'none'" with hash h becomes
    // "default-src 'none'; script-src 'self' h".
    if (!has_script) {
        directives.push_back({"script-src", "'self'"});
        directives.back().insert(directives.back().end(), hashes.begin(), hashes.end());
    }
    std::string out;
    for (const auto& directive : directives) {
        if (!out.empty()) out += "; ";
        for (std::size_t i = 0; i < directive.size(); ++i) out += (i ? " " : "") + directive[i];
    }
    return out;
}

ServedFile serve_builtin(const context::FileTable& table, std::string_view request_path, std::string_view policy) {
    std::string_view raw = request_path;
    // A trailing slash is dropped before percent-decoding, so "/docs/" and "/docs" look for the
    // same files; one leading slash is stripped after decoding.
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = hy::core::percent_decode(raw);
    if (path.empty())
        path = "index.html";
    else if (path.starts_with('/'))
        path.erase(0, 1);

    // Keys are tried in this order; e.g. "docs" tries /docs, /docs.html, /docs/index.html and then
    // /index.html, so unknown paths fall back to the root page.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        const context::BuiltinFile* file = table.find(key);
        if (file == nullptr) continue;
        auto bytes = unpack(file->stream, file->plain_size);
        if (!bytes) continue;  // a damaged stream counts as missing
        ServedFile served;
        served.content_type = content_type_for(path, *bytes);
        // Only a file found under an .html key carries a policy, and only when a policy was given.
        if (key.ends_with(".html") && !policy.empty())
            served.policy = policy_with_script_hashes(policy, table.script_hashes);
        served.body = std::move(*bytes);
        return served;
    }
    // When every candidate is missing or damaged, the answer is status 500 with the decoded path
    // in a plain-text body.
    return ServedFile{500, "text/plain", "asset not found: " + path, std::nullopt};
}

}  // namespace hy::shell
