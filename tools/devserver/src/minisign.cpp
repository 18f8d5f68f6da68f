/*
 * Makes and keeps the store's Ed25519 update key and writes minisign key and signature files with
 * it. load_or_create_signing_key reads update/signing.key when it exists. Otherwise it draws a
 * random key id and key pair, creates the file exclusively, wipes the secret in memory, reads the
 * key back from disk, and only then writes update/public.key, so the key it returns is the one
 * stored. The helpers turn key bytes into hex and base64 and back, requiring exact lengths.
 */
#include "minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hy/core/util/ascii.hpp"
#include "hy/core/util/base64.hpp"
#include "hy/core/util/hex.hpp"

namespace hy::devserver {

namespace {

std::string_view bytes_of(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Bytes are read last to first, so an id stored as 01 02 ... 08 shows as 0807060504030201.
std::string key_id_text(const SigningKey& key) {
    // minisign shows the id as a little-endian 64-bit number in upper-case hex.
    std::string out;
    for (std::size_t i = key.keyId.size(); i-- > 0;) {
        out += core::ascii_upper(core::hex_digit(key.keyId[i] >> 4));
        out += core::ascii_upper(core::hex_digit(key.keyId[i]));
    }
    return out;
}

// Two digits per byte, high nibble first: the 8-byte id becomes 16 characters, which is the length
// bytes_from_hex demands when reading it back.
std::string hex_of(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        out += core::hex_digit(static_cast<unsigned char>(c) >> 4);
        out += core::hex_digit(static_cast<unsigned char>(c));
    }
    return out;
}

bool bytes_from_base64(const std::string& text, unsigned char* out, std::size_t size) {
    auto bytes = core::base64_decode(text);
    const bool fits = bytes && bytes->size() == size;
    if (fits) std::memcpy(out, bytes->data(), size);
    // The decoded copy is wiped whether or not its length matched.
    if (bytes) sodium_memzero(bytes->data(), bytes->size());  // it may be the secret key
    return fits;
}

bool bytes_from_hex(const std::string& text, unsigned char* out, std::size_t size) {
    std::size_t length = 0;
    // No separator characters are allowed; hex longer than the buffer fails, and shorter hex fails
    // the length check.
    return sodium_hex2bin(out, size, text.data(), text.size(), nullptr, &length, nullptr) == 0 && length == size;
}

StoreResult<SigningKey> read_key(const fs::path& path, core::FileSystem& files) {
    auto record = read_json_file(path, files);
    if (!record) return std::unexpected(record.error());
    SigningKey key;
    if (!record->is_object() || !bytes_from_hex(record->value("keyId", ""), key.keyId.data(), key.keyId.size()) ||
        !bytes_from_base64(record->value("secretKey", ""), key.secretKey.data(), key.secretKey.size())) {
        return std::unexpected(path.string() + " is not a signing key.");
    }
    // The file holds only the id and the secret key, so the public key is derived from the secret
    // one on each read.
    crypto_sign_ed25519_sk_to_pk(key.publicKey.data(), key.secretKey.data());
    return key;
}

// Writes the new key file readable by its owner only; fails when another process made one first.
StoreResult<> create_key_file(const fs::path& path, const std::string& text) {
    // O_EXCL makes creation fail if the file already exists, which the caller treats as another
    // process having been first.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(failure_text("create", path, core::IoFailure::os(errno)));
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno != EINTR) {
            ok = false;
        }
    }
    // fsync before success is reported, so the key is on disk before it is read back and
    // public.key is written from it.
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    // A partly written file is removed so that a later start does not read a truncated key.
    if (!ok) {
        ::unlink(path.c_str());
        return std::unexpected("Could not write " + path.string());
    }
    return {};
}

}  // namespace

StoreResult<SigningKey> load_or_create_signing_key(const StoreLayout& layout, core::FileSystem& files) {
    if (sodium_init() < 0) return std::unexpected("The signing library could not start.");
    const fs::path path = layout.update_dir() / "signing.key";
    std::error_code error;
    // A failure to check counts as absent; the exclusive create then decides.
    if (fs::exists(path, error)) return read_key(path, files);
    SigningKey key;
    randombytes_buf(key.keyId.data(), key.keyId.size());
    crypto_sign_ed25519_keypair(key.publicKey.data(), key.secretKey.data());
    const json record = {{"keyId", hex_of(bytes_of(key.keyId.data(), key.keyId.size()))},
                         {"secretKey", core::base64(bytes_of(key.secretKey.data(), key.secretKey.size()))}};
    auto created = create_key_file(path, record.dump(2) + "\n");
    sodium_memzero(key.secretKey.data(), key.secretKey.size());
    if (!created) {
        if (fs::exists(path, error)) return read_key(path, files);  // another process was first
        return std::unexpected(created.error());
    }
    auto stored = read_key(path, files);
    if (!stored) return stored;
    // Only the process that created the key writes public.key.
    auto written = write_file(layout.update_dir() / "public.key", minisign_public_key_file(*stored), files);
    if (!written) return std::unexpected(written.error());
    return stored;
}

// The blob is 2 + 8 + 32 = 42 bytes, or 56 characters of base64. With the 55-character first line
// and two newlines the file is 113 bytes, and its base64 in updater_public_key is 152 characters.
std::string minisign_public_key_file(const SigningKey& key) {
    std::string blob = "Ed";
    blob += bytes_of(key.keyId.data(), key.keyId.size());
    blob += bytes_of(key.publicKey.data(), key.publicKey.size());
    return "untrusted comment: minisign public key " + key_id_text(key) + "\n" + core::base64(blob) + "\n";
}

std::string updater_public_key(const SigningKey& key) { return core::base64(minisign_public_key_file(key)); }

std::string minisign_signature(const SigningKey& key, std::string_view data, std::string_view trusted_comment) {
    // The data is hashed to 64 bytes with BLAKE2b, and the digest, not the data, is signed.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, digest, sizeof digest, key.secretKey.data());
    std::string blob = "ED";
    blob += bytes_of(key.keyId.data(), key.keyId.size());
    blob += bytes_of(signature, sizeof signature);

    // The second signature covers the first one followed by the trusted comment, so changing the
    // comment breaks it.
    std::string global(bytes_of(signature, sizeof signature));
    global += trusted_comment;
    unsigned char global_signature[crypto_sign_BYTES];
    crypto_sign_detached(global_signature, nullptr, reinterpret_cast<const unsigned char*>(global.data()),
                         global.size(), key.secretKey.data());
    return "untrusted comment: signature from the launcher server's update key\n" + core::base64(blob) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           core::base64(bytes_of(global_signature, sizeof global_signature)) + "\n";
}

}  // namespace hy::devserver
