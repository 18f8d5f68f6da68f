// The compressed forms of a manifest that the store keeps beside it ("manifest.json.zst", "manifest.json.gz",
// and the same beside a channel's copy), made once when a build is published, so that a server sends the form a
// client accepts without compressing per request, and a static web server can send the files as they are. A
// manifest is megabytes of JSON that zstd brings to about a third; gzip is kept for clients without zstd. The
// manifest itself stays exactly as it is. A store written before the forms were kept has none, and a server
// then sends the manifest as it is.
//
// Threads: pure functions; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "hy/store/files.hpp"
#include "hy/store/layout.hpp"

namespace hy::store {

enum class ManifestCoding { Zstd, Gzip };

// Every form the store keeps, the one a server prefers first.
inline constexpr std::array<ManifestCoding, 2> kManifestCodings{ManifestCoding::Zstd, ManifestCoding::Gzip};

// The name of the coding in HTTP's Accept-Encoding and Content-Encoding: "zstd", "gzip".
std::string_view coding_token(ManifestCoding coding);

// Where the form is kept: the manifest's path with ".zst" or ".gz" appended.
fs::path compressed_form(const fs::path& manifest, ManifestCoding coding);

// The manifest's bytes in the coding, as one zstd frame or one gzip member that decodes to them exactly.
StoreResult<std::string> compress_manifest(std::string_view manifest, ManifestCoding coding);

}  // namespace hy::store
