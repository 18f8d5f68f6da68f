// Serving the page's built-in files to the web view: a request path is resolved through the fallback chain to a
// file of the table, its Brotli stream unpacked in 4096-byte steps, its content type told by its first bytes (or
// by the requested path's extension), and an HTML file sent with the content-security policy, to which the
// hashes of the page's script files are added under "script-src".
//
// Threads: pure functions over read-only data; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hy/context/file_table.hpp"

namespace hy::shell {

struct ServedFile {
    int status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::string> policy;  // the Content-Security-Policy header, for HTML files
};

// Answers one request of the page's origin. Every path yields a file (an unknown one the skeleton index.html);
// only a damaged index.html gives 500 "asset not found: {path}".
ServedFile serve_builtin(const context::FileTable& table, std::string_view request_path, std::string_view policy);

// The stream unpacked, or none when it is damaged (or unpacks to another size than `expected_size`).
std::optional<std::string> unpack(std::string_view stream, std::size_t expected_size);

// The content type for `bytes` served under `path`: known leading bytes first (except for ".svg"), else the
// extension; an unknown extension is text/html, no extension application/octet-stream.
std::string content_type_for(std::string_view path, std::string_view bytes);

// The policy with the hashes added to "script-src" (itself added when missing), "'self'" kept among its sources.
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes);

}  // namespace hy::shell
