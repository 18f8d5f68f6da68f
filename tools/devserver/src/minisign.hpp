// Signing of launcher update packages in minisign's format (Ed25519 over the BLAKE2b-512 digest of the file,
// algorithm "ED"), so that the launcher's updater checks them with the public key of its configuration. The key
// pair lives in the store (update/signing.key, readable by its owner only) and is made on first use; it is never
// built into the program.
//
// Threads: pure functions, and a first-use creation that is safe against a second process (exclusive create).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "store_names.hpp"

namespace hy::devserver {

struct SigningKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 32> publicKey{};
    std::array<unsigned char, 64> secretKey{};
};

// The store's key, made (and written with update/public.key) when the store has none.
StoreResult<SigningKey> load_or_create_signing_key(const StoreLayout& layout, core::FileSystem& files);

// minisign's public key file: "untrusted comment: minisign public key <ID>\n<base64>\n".
std::string minisign_public_key_file(const SigningKey& key);

// The form an updater configuration holds: the public key file, base64-encoded (152 characters).
std::string updater_public_key(const SigningKey& key);

// minisign's signature file for `data`, with the trusted comment given.
std::string minisign_signature(const SigningKey& key, std::string_view data, std::string_view trusted_comment);

}  // namespace hy::devserver
