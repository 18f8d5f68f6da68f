/*
 * Computes lowercase hex SHA-256 digests with OpenSSL's EVP interface. The digest object is
 * fetched once per process, and each thread reuses its own context, set up again on every call, so
 * concurrent calls share no context. Any OpenSSL failure aborts the process instead of returning a
 * digest.
 */
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "hy/core/records.hpp"

namespace hy::core {
namespace {

// The digest is fetched once and each thread keeps one context, so a call costs only the hashing itself; OpenSSL
// picks the processor's SHA instructions where they exist.
const EVP_MD* sha256_md() {
    // A static local is initialised once even under concurrent first calls. The fetched digest is
    // kept for the whole process.
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (!fetched) {
            std::fputs("hy-core: OpenSSL has no SHA-256\n", stderr);
            std::abort();
        }
        return fetched;
    }();
    return md;
}

struct ContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

EVP_MD_CTX* thread_context() {
    // Each thread's context is freed by ContextDeleter when that thread exits.
    thread_local std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx) {
        std::fputs("hy-core: out of memory for a SHA-256 context\n", stderr);
        std::abort();
    }
    return ctx.get();
}

}  // namespace

std::string sha256_hex(std::span<const std::byte> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* ctx = thread_context();
    if (EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1 || EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1 || length != digest.size()) {
        std::fputs("hy-core: SHA-256 failed\n", stderr);
        std::abort();
    }
    // Each digest byte becomes two characters, high nibble first: 0x3a gives "3a".
    std::string hex(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return hex;
}

std::string sha256_hex(std::string_view bytes) {
    // Views the string's bytes as a byte span without copying them.
    return sha256_hex(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

}  // namespace hy::core
