/*
 * SHA-256 through OpenSSL's EVP interface, giving the raw digest or its hex form, plus a check for
 * 64-digit lowercase hex. An OpenSSL failure here is treated as impossible: it is printed to
 * stderr and the process aborts, so callers never see an error.
 */
#include "hy/core/util/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "hy/core/util/hex.hpp"

namespace hy::core {
namespace {

[[noreturn]] void invariant_failed(const char* what) {
    std::fprintf(stderr, "hy-core: %s\n", what);
    std::abort();
}

// The digest is fetched once and each thread keeps one context, so a call costs only the hashing itself; OpenSSL
// picks the processor's SHA instructions where they exist.
const EVP_MD* sha256_md() {
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (!fetched) invariant_failed("OpenSSL has no SHA-256");
        return fetched;
    }();
    return md;
}

struct ContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

EVP_MD_CTX* thread_context() {
    // Each thread's context is created on its first hash and freed when that thread ends.
    // EVP_DigestInit_ex resets the context on every call, so nothing carries over between hashes.
    thread_local std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx) invariant_failed("out of memory for a SHA-256 context");
    return ctx.get();
}

std::span<const std::byte> as_bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace

Sha256Digest sha256(std::span<const std::byte> bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_MD_CTX* ctx = thread_context();
    if (EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1 || EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
        length != digest.size()) {
        invariant_failed("SHA-256 failed");
    }
    return digest;
}

Sha256Digest sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }

std::string sha256_hex(std::span<const std::byte> bytes) {
    const Sha256Digest digest = sha256(bytes);
    // Two characters per byte, high nibble first: byte 0xA5 writes hex_digit(0xA) and then
    // hex_digit(5).
    std::string hex(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const auto byte = std::to_integer<unsigned>(digest[i]);
        hex[2 * i] = hex_digit(byte >> 4);
        hex[2 * i + 1] = hex_digit(byte);
    }
    return hex;
}

std::string sha256_hex(std::string_view bytes) { return sha256_hex(as_bytes(bytes)); }

bool is_sha256_hex(std::string_view text) {
    // Only exactly 64 digits from 0-9 and a-f pass; uppercase is refused.
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace hy::core
