/*
 * Publishes signed launcher releases into the store and serves them. publish_update validates a
 * release, signs the package, writes the package and its .minisig under the update directory's
 * packages folder, then appends an entry to releases.json under the store lock. The feed route
 * chooses, among entries for the requested target and architecture, the newest version above the
 * caller's, and answers its notes, date, download URL and signature, or 204 when there is none.
 * The package route serves those files by name.
 */
#include "update_feed.hpp"

#include <charconv>
#include <vector>

#include "http_answer.hpp"
#include "hy/core/util/base64.hpp"
#include "hy/core/util/utf8.hpp"
#include "minisign.hpp"

namespace hy::devserver {

namespace {

// A version split into its dot-separated numbers and an optional prerelease.
struct Version {
    std::vector<std::uint64_t> numbers;
    std::string prerelease;  // empty for a release
};

// The first '-' splits off the prerelease; only then is anything after a '+' cut from the rest, so
// a '+' after the '-' stays in the prerelease. Every dot-separated part must be a non-empty
// decimal number. Example: "1.2.0-beta.1" gives [1, 2, 0] and "beta.1"; "1..2", "v1", "1." and
// "1-" fail.
std::optional<Version> parse_version(std::string_view text) {
    Version v;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.prerelease = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
        if (v.prerelease.empty()) return std::nullopt;
    }
    if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    while (true) {
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        std::uint64_t n = 0;
        // from_chars reports values that do not fit in 64 bits as errors, so such versions do not
        // parse.
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        v.numbers.push_back(n);
        if (dot == std::string_view::npos) break;
        text = text.substr(dot + 1);
    }
    return v;
}

}  // namespace

// Missing trailing parts count as 0, so "1.2" equals "1.2.0". A release ranks above any prerelease
// of the same numbers, and two prereleases compare byte by byte as strings, so "alpha" < "beta".
// The result is nullopt when either side does not parse.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    const std::size_t n = std::max(va->numbers.size(), vb->numbers.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = i < va->numbers.size() ? va->numbers[i] : 0;
        const std::uint64_t y = i < vb->numbers.size() ? vb->numbers[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    if (va->prerelease == vb->prerelease) return 0;
    if (va->prerelease.empty()) return 1;
    if (vb->prerelease.empty()) return -1;
    return va->prerelease < vb->prerelease ? -1 : 1;
}

StoreResult<> publish_update(const Store& store, const UpdateRelease& release) {
    // Target and architecture both become part of a file name, so each must be a valid store name
    // on its own.
    for (const std::string* name : {&release.target, &release.arch}) {
        if (!is_store_name(*name)) return std::unexpected("\"" + *name + "\" is not a valid target or architecture.");
    }
    if (!core::is_valid_utf8(release.version) || !core::is_valid_utf8(release.notes)) {
        return std::unexpected(std::string("The version and the notes must be valid UTF-8."));
    }
    if (!parse_version(release.version)) return std::unexpected("\"" + release.version + "\" is not a version.");
    // The key is loaded or created before the package is read, so even the first publish has a key
    // to sign with.
    auto key = load_or_create_signing_key(store.layout(), store.files());
    if (!key) return std::unexpected(key.error());
    auto bytes = read_file(release.package, store.files());
    if (!bytes) return std::unexpected(bytes.error());
    // Example: target linux, arch x86_64, version 1.4.0 and a package launcher.tar.gz give
    // linux-x86_64-1.4.0-launcher.tar.gz.
    const std::string file =
        release.target + "-" + release.arch + "-" + release.version + "-" + release.package.filename().string();
    if (!is_store_name(file)) return std::unexpected("\"" + file + "\" cannot be stored as a package name.");
    const fs::path packages = store.layout().update_dir() / "packages";
    const std::string signature = minisign_signature(*key, *bytes, "file:" + file);
    // The package and its signature are written before the list entry, so the feed never lists a
    // file that was not yet written.
    if (auto saved = write_file(packages / file, *bytes, store.files()); !saved) return saved;
    if (auto saved = write_file(packages / (file + ".minisig"), signature, store.files()); !saved) return saved;
    // releases.json is read and rewritten inside store.locked, so the read and the write take
    // place as one step under the store lock.
    return store.locked([&]() -> StoreResult<> {
        const fs::path path = store.layout().update_dir() / "releases.json";
        json releases = json::array();
        std::error_code error;
        // A missing list starts as an empty array; when exists fails, the error is kept in error
        // and the file counts as missing.
        if (fs::exists(path, error)) {
            auto read = read_json_file(path, store.files());
            if (!read) return std::unexpected(read.error());
            releases = std::move(*read);
        }
        // Entries are only ever appended, even for an older or repeated version; the feed picks
        // the newest.
        releases.push_back({{"target", release.target},
                            {"arch", release.arch},
                            {"version", release.version},
                            {"notes", release.notes},
                            {"pubDate", now_iso8601()},
                            {"file", file}});
        return write_json_file(path, releases, store.files());
    });
}

namespace {

void feed(const Store& store, const std::string& base_url, const httplib::Request& req, httplib::Response& res) {
    // The three captures are the target, the architecture and the caller's current version, each a
    // single path segment.
    const std::string target = req.matches[1], arch = req.matches[2], current = req.matches[3];
    if (!parse_version(current)) return answer_error(res, bad_request("\"" + current + "\" is not a version."));
    const fs::path path = store.layout().update_dir() / "releases.json";
    std::error_code error;
    // Without a release list there is nothing newer, so the answer is 204 with no body.
    if (!fs::exists(path, error)) {
        res.status = 204;
        return;
    }
    auto releases = read_json_file(path, store.files());
    if (!releases || !releases->is_array()) return answer_error(res, store_failure("the release list is unreadable"));
    const json* newest = nullptr;
    for (const json& r : *releases) {
        if (!r.is_object() || r.value("target", "") != target || r.value("arch", "") != arch) continue;
        const std::string version = r.value("version", "");
        // An entry whose version does not parse compares as 0 and is skipped, as is any version
        // not above current.
        if (compare_versions(version, current).value_or(0) <= 0) continue;
        // An entry must be strictly newer than the best so far, so among equal versions the
        // earlier entry wins.
        if (newest == nullptr || compare_versions(version, newest->value("version", "")).value_or(0) > 0) newest = &r;
    }
    if (newest == nullptr) {
        res.status = 204;
        return;
    }
    const std::string file = newest->value("file", "");
    auto signature = read_file(store.layout().update_dir() / "packages" / (file + ".minisig"), store.files());
    // When the .minisig file cannot be read, the answer is a store failure rather than an update
    // without a signature.
    if (!is_store_name(file) || !signature)
        return answer_error(res, store_failure("the package's signature is missing"));
    // The signature field carries the whole .minisig file in standard base64, not the URL-safe
    // form.
    answer_json(res, {{"version", newest->value("version", "")},
                      {"notes", newest->value("notes", "")},
                      {"pub_date", newest->value("pubDate", "")},
                      {"url", base_url + "/launcher/packages/" + file},
                      {"signature", core::base64(*signature)}});
}

void package(const Store& store, const httplib::Request& req, httplib::Response& res) {
    const std::string file = req.matches[1];
    // Only a valid store name is looked up; any other name answers the same 404 as a missing file.
    if (!is_store_name(file)) return answer_error(res, not_found("There is no such package."));
    auto bytes = read_file(store.layout().update_dir() / "packages" / file, store.files());
    if (!bytes) return answer_error(res, not_found("There is no such package."));
    res.status = 200;
    // The whole package is read into memory and sent as a single body.
    res.body = std::move(*bytes);
    res.set_header("Content-Type", "application/octet-stream");
}

}  // namespace

// The store is captured by reference and base_url by copy; each [^/]+ keeps a capture to one path
// segment.
void add_update_feed(httplib::Server& server, const Store& store, const std::string& base_url) {
    server.Get(
        R"(/launcher/update/([^/]+)/([^/]+)/([^/]+))",
        [&store, base_url](const httplib::Request& req, httplib::Response& res) { feed(store, base_url, req, res); });
    server.Get(R"(/launcher/packages/([^/]+))",
               [&store](const httplib::Request& req, httplib::Response& res) { package(store, req, res); });
}

}  // namespace hy::devserver
