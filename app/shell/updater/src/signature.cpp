// minisign signatures: a public key file ("untrusted comment: …" then base64 of "Ed" + key id + Ed25519 key) and a
// signature file (untrusted comment, base64 of algorithm + key id + signature, "trusted comment: …", base64 of the
// signature over the signature and the trusted comment). Algorithm "ED" signs the BLAKE2b-512 digest of the data,
// "Ed" the data itself.
#include <sodium.h>

#include <array>
#include <optional>
#include <vector>

#include "hy/core/util/base64.hpp"
#include "hy/shell/updater_service.hpp"

namespace hy::shell {

namespace {

constexpr std::size_t kKeyIdSize = 8;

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

std::expected<void, std::string> verify_signature(std::string_view public_key, std::string_view data,
                                                  std::string_view signature) {
    if (sodium_init() < 0) return std::unexpected(std::string("The signature check could not start."));
    const auto key = read_public_key(public_key);
    if (!key) return std::unexpected(std::string("The launcher's update key is not valid."));

    const std::string bad = "The update's signature is not valid.";
    auto file = from_base64(signature);
    if (!file) return std::unexpected(bad);
    auto text = lines(*file);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (text.size() < 4 || !text[2].starts_with(kTrusted)) return std::unexpected(bad);
    auto blob = from_base64(text[1]);
    auto global = from_base64(text[3]);
    if (!blob || blob->size() != 2 + kKeyIdSize + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
        return std::unexpected(bad);

    const std::string algorithm = blob->substr(0, 2);
    const std::string key_id = blob->substr(2, kKeyIdSize);
    const std::string signed_bytes = blob->substr(2 + kKeyIdSize);
    if (key_id != key->key_id) return std::unexpected(std::string("The update was signed with another key."));

    std::string message;
    if (algorithm == "ED") {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), bytes(data), data.size(), nullptr, 0);
        message.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
    } else if (algorithm == "Ed") {
        message = data;
    } else {
        return std::unexpected(bad);
    }
    if (crypto_sign_verify_detached(bytes(signed_bytes), bytes(message), message.size(), bytes(key->key)) != 0)
        return std::unexpected(bad);
    // The trusted comment is signed too, so it cannot be swapped under a valid signature.
    const std::string comment = signed_bytes + std::string(text[2].substr(kTrusted.size()));
    if (crypto_sign_verify_detached(bytes(*global), bytes(comment), comment.size(), bytes(key->key)) != 0)
        return std::unexpected(bad);
    return {};
}

}  // namespace hy::shell
