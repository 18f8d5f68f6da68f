// The launcher's update feed. GET /launcher/update/{target}/{arch}/{current_version} answers 204 when no
// release newer than current_version exists for that target and architecture, otherwise 200 with
// {"version", "notes", "pub_date", "url", "signature"}: the package's address on this server and its minisign
// signature file, base64-encoded. Packages are published into the store with `publish_update` (the command line's
// --publish-update), which copies and signs them; the feed itself never signs anything.
//
//   update/releases.json        [{"target", "arch", "version", "notes", "pubDate", "file"}]
//   update/packages/<file>      the package, and <file>.minisig its signature
//
// Threads: handlers on any worker thread; publishing takes the store lock.
#pragma once

#include <optional>
#include <string>

#include <httplib.h>

#include "store_names.hpp"

namespace hy::devserver {

struct UpdateRelease {
    std::string target;
    std::string arch;
    std::string version;
    std::string notes;
    fs::path package;
};

StoreResult<> publish_update(const Store& store, const UpdateRelease& release);

// Compares dotted version texts ("1.2.10" > "1.2.9"; "1.0.0-beta" < "1.0.0"); none when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

void add_update_feed(httplib::Server& server, const Store& store, const std::string& base_url);

}  // namespace hy::devserver
