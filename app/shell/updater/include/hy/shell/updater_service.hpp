// The updater service: asks the update feed whether a newer launcher exists, downloads it, checks its minisign
// signature (Ed25519) against the configured public key and puts the new program in place of the running one. The
// package streams through a small buffer into a temporary file beside the program, the signature is checked over
// that file, and the file is renamed over the program; on every failure the temporary file is removed. So an
// update needs memory for its buffers only, whatever the package's size. Everything it needs is given explicitly (the
// file system it writes through included), so tests (and the back end's self-update tests) build one against
// hy-devserver with a key of their own.
//
// The feed address carries three double-braced words that are filled here: {{target}} with "linux", {{arch}} with
// the machine's architecture as uname reports it, {{current_version}} with the running version. The feed answers
// 204 when nothing is newer, else {"version", "notes", "url", "signature"} (the signature file, base64-encoded).
//
// Threads: an updater may be used from any thread, one call at a time; every call blocks on the network or disk.
// The free functions write nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "hy/client/http.hpp"
#include "hy/core/file_system.hpp"
#include "hy/shell/shell.hpp"

namespace hy::shell {

// A package larger than this is not a launcher; its download is refused as soon as it passes the size.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;

struct UpdaterConfig {
    std::string feed_address;       // with its three placeholders
    std::string public_key;         // base64 of the minisign public key file, 152 characters
    std::string current_version;    // a semantic version
    std::filesystem::path program;  // the program that an install replaces
    std::string target = "linux";
    std::string arch;  // empty: the machine's, from uname
    hy::client::HttpLimits limits{};
    std::uint64_t max_package_bytes = kMaxPackageBytes;
};

// Fails with Kind::BadAddress (the URL parser's text) when the feed address does not parse, with Kind::Service
// when the key or the version is unusable.
std::expected<std::unique_ptr<Updater>, UpdaterError> make_updater(UpdaterConfig config, hy::core::FileSystem& files);

// The machine's architecture as uname reports it ("x86_64", "aarch64").
std::string machine_arch();

// The address with each {{target}}, {{arch}} and {{current_version}} replaced.
std::string fill_feed_address(std::string_view address, std::string_view target, std::string_view arch,
                              std::string_view version);

// Whether a key has the configuration's form: base64 of a minisign public key file, 152 characters.
bool is_public_key(std::string_view configured);

// Checks an open file, read from its start through a bounded buffer, against a minisign signature file given in
// base64 (the feed's form) and a public key in the configuration's form. The error is the sentence the player
// reads. A legacy signature ("Ed") signs the data itself, which must then be held whole: it is refused for files
// over `kMaxLegacySignedBytes`.
inline constexpr std::size_t kMaxLegacySignedBytes = std::size_t{32} << 20;
inline constexpr std::string_view kLegacyTooLarge =
    "The update's signature is of the old kind, which the launcher checks only on packages up to 32 MiB.";
std::expected<void, std::string> verify_file_signature(std::string_view public_key, hy::core::FileHandle& file,
                                                       std::string_view signature);

}  // namespace hy::shell
