// hy-devserver serves one store and speaks of it in the store's own words (and of a digest in hy-core's).
//
// Threads: names only.
#pragma once

#include "hy/core/util/sha256.hpp"
#include "hy/store/manifest_forms.hpp"
#include "hy/store/store.hpp"

namespace hy::devserver {

namespace fs = std::filesystem;

using core::is_sha256_hex;
using store::coding_token;
using store::compressed_form;
using store::failure_text;
using store::FileLock;
using store::is_store_name;
using store::json;
using store::kManifestCodings;
using store::ManifestCoding;
using store::now_iso8601;
using store::read_file;
using store::read_json_file;
using store::Store;
using store::StoreLayout;
using store::StoreResult;
using store::write_file;
using store::write_json_file;

}  // namespace hy::devserver
