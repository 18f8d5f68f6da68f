// Where everything of a launcher-server store lives on disk. The layout is plain files so that a static web
// server can serve pieces and channel manifests straight from it (see tools/devserver/README.md):
//
//   chunks/ab/<hash>              a piece exactly as it is sent (one zstd frame or the plain bytes)
//   builds/<id>/manifest.json     a published build's manifest (compact form)
//   builds/<id>/build.json        its summary: id, version, createdAt, notes, exe, fileCount, totalSize, storedSize
//   manifests/<channel>.json      a copy of the manifest the channel serves now
//   db/*.json                     accounts, testers, requests, channels, news
//   sessions/<sha256(token)>.json one signed-in session; the token itself is never stored
//   grants/<sha256(grant)>.json   one sign-in grant waiting to be exchanged
//   update/                       the update feed's signing key, releases and packages
//
// Work in progress has names no finished entry can have, so that a reader never takes it for one and the
// clean-up can tell a leftover: a piece being written is "<hash>.tmp-write" beside its final name, a build being
// published is "builds/.<id>.tmp-write" until one rename makes it "builds/<id>", and a build being removed is
// first renamed to "builds/.<id>.tmp-delete".
//
// Threads: plain values and pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hy::store {

namespace fs = std::filesystem;

// True for a name that may be used as one path segment in the store: 1 to 128 bytes of ASCII letters, digits,
// '.', '_' and '-', not starting with '.'. Build ids, channel ids and file names of the store pass this first.
bool is_store_name(std::string_view name);

// True for the name of a piece's temporary sibling ("<hash>.tmp-write").
bool is_piece_temporary_name(std::string_view name);

// The build id of a folder name in builds/ that holds a build being published or removed; empty for any other.
std::string_view unfinished_build_id(std::string_view name);

class StoreLayout {
public:
    explicit StoreLayout(fs::path root) : root_(std::move(root)) {}

    const fs::path& root() const { return root_; }
    fs::path chunks_dir() const { return root_ / "chunks"; }
    fs::path chunk(std::string_view hash) const;  // hash must pass core::is_sha256_hex
    fs::path builds_dir() const { return root_ / "builds"; }
    fs::path build_dir(std::string_view id) const { return builds_dir() / std::string(id); }
    fs::path build_manifest(std::string_view id) const { return build_dir(id) / "manifest.json"; }
    fs::path build_summary(std::string_view id) const { return build_dir(id) / "build.json"; }
    fs::path build_staging_dir(std::string_view id) const;  // builds/.<id>.tmp-write
    fs::path build_removal_dir(std::string_view id) const;  // builds/.<id>.tmp-delete
    fs::path manifests_dir() const { return root_ / "manifests"; }
    fs::path channel_manifest(std::string_view channel) const;
    fs::path db(std::string_view name) const;  // db/<name>.json
    fs::path sessions_dir() const { return root_ / "sessions"; }
    fs::path grants_dir() const { return root_ / "grants"; }
    fs::path update_dir() const { return root_ / "update"; }
    fs::path lock_file() const { return root_ / ".lock"; }
    fs::path publish_lock_file() const { return root_ / ".publish.lock"; }

private:
    fs::path root_;
};

}  // namespace hy::store
