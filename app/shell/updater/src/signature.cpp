// minisign signatures: a public key file ("untrusted comment: …" then base64 of "Ed" + key id + Ed25519 key) and a
// signature file (untrusted comment, base64 of algorithm + key id + signature, "trusted comment: …", base64 of the
// signature over the signature and the trusted comment). Algorithm "ED" signs the BLAKE2b-512 digest of the data,
// which is computed as the data streams by; "Ed" signs the data itself, which Ed25519 needs whole, so it is
// accepted only for data small enough to hold in memory.
#include <sodium.h>

#include <array>
#include <optional>
#include <vector>

#include "hy/core/util/base64.hpp"
#include "hy/shell/updater_service.hpp"

namespace hy::shell {

namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kSignatureReadBuffer = 256 * 1024;

// Line breaks anywhere in the text are passed over, as a signature wrapped by a base64 tool has them.
std::optional<std::string> from_base64(std::string_view text) {
    std::string unwrapped;
    unwrapped.reserve(text.size());
    for (const char c : text)
        if (c != '\r' && c != '\n') unwrapped += c;
    return hy::core::base64_decode(unwrapped);
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

struct PublicKey {
    std::string key_id;
    std::string key;
};

std::optional<PublicKey> read_public_key(std::string_view configured) {
    auto file = from_base64(configured);
    if (!file) return std::nullopt;
    auto text = lines(*file);
    if (text.size() < 2) return std::nullopt;
    auto blob = from_base64(text[1]);
    if (!blob || blob->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES || !blob->starts_with("Ed"))
        return std::nullopt;
    return PublicKey{blob->substr(2, kKeyIdSize), blob->substr(2 + kKeyIdSize)};
}

}  // namespace

bool is_public_key(std::string_view configured) { return configured.size() == 152 && read_public_key(configured); }

namespace {

const std::string kBadSignature = "The update's signature is not valid.";

// A signature file read and matched to the key; what it signs is checked by `check_signed`.
struct Signature {
    std::string key;
    std::string algorithm;     // "ED": the BLAKE2b-512 digest of the data is signed; "Ed": the data itself
    std::string signed_bytes;  // the signature over the data
    std::string global;        // the signature over `signed_bytes` and the trusted comment
    std::string comment;       // the trusted comment
};

std::expected<Signature, std::string> read_signature(std::string_view public_key, std::string_view signature) {
    if (sodium_init() < 0) return std::unexpected(std::string("The signature check could not start."));
    const auto key = read_public_key(public_key);
    if (!key) return std::unexpected(std::string("The launcher's update key is not valid."));

    auto file = from_base64(signature);
    if (!file) return std::unexpected(kBadSignature);
    auto text = lines(*file);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (text.size() < 4 || !text[2].starts_with(kTrusted)) return std::unexpected(kBadSignature);
    auto blob = from_base64(text[1]);
    auto global = from_base64(text[3]);
    if (!blob || blob->size() != 2 + kKeyIdSize + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
        return std::unexpected(kBadSignature);

    Signature read{key->key, blob->substr(0, 2), blob->substr(2 + kKeyIdSize), std::move(*global),
                   std::string(text[2].substr(kTrusted.size()))};
    if (blob->substr(2, kKeyIdSize) != key->key_id)
        return std::unexpected(std::string("The update was signed with another key."));
    if (read.algorithm != "ED" && read.algorithm != "Ed") return std::unexpected(kBadSignature);
    return read;
}

// `message` is the digest for "ED", the data for "Ed".
std::expected<void, std::string> check_signed(const Signature& signature, std::string_view message) {
    if (crypto_sign_verify_detached(bytes(signature.signed_bytes), bytes(message), message.size(),
                                    bytes(signature.key)) != 0)
        return std::unexpected(kBadSignature);
    // The trusted comment is signed too, so it cannot be swapped under a valid signature.
    const std::string comment = signature.signed_bytes + signature.comment;
    if (crypto_sign_verify_detached(bytes(signature.global), bytes(comment), comment.size(), bytes(signature.key)) != 0)
        return std::unexpected(kBadSignature);
    return {};
}

std::string digest_text(crypto_generichash_state& state) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

}  // namespace

std::expected<void, std::string> verify_file_signature(std::string_view public_key, hy::core::FileHandle& file,
                                                       std::string_view signature) {
    auto read = read_signature(public_key, signature);
    if (!read) return std::unexpected(read.error());

    std::string legacy_data;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buffer(kSignatureReadBuffer);
    for (std::uint64_t offset = 0;;) {
        const auto got = file.read_at(std::as_writable_bytes(std::span(buffer)), offset);
        if (!got && got.error().cause == hy::core::IoFailure::Cause::Interrupted) continue;
        if (!got) return std::unexpected("Could not read the new launcher: " + got.error().text);
        if (*got == 0) break;
        offset += *got;
        if (read->algorithm == "ED") {
            crypto_generichash_update(&state, buffer.data(), *got);
        } else if (legacy_data.size() + *got > kMaxLegacySignedBytes) {
            // The data itself is signed: it would all have to be in memory at once.
            return std::unexpected(std::string(kLegacyTooLarge));
        } else {
            legacy_data.append(reinterpret_cast<const char*>(buffer.data()), *got);
        }
    }
    return check_signed(*read, read->algorithm == "ED" ? digest_text(state) : legacy_data);
}

}  // namespace hy::shell
