// The updater over the launcher's HTTP client: the feed check, the download and the install.
#include <curl/curl.h>
#include <sys/utsname.h>

#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "hy/context/version.hpp"
#include "hy/core/fileio.hpp"
#include "hy/core/system.hpp"
#include "hy/core/util/base64.hpp"
#include "hy/shell/updater_service.hpp"

namespace hy::shell {

namespace fs = std::filesystem;

namespace {

// Caps the feed answer at 1 MiB; `fetch` drops any chunk that would take the body past it and
// reports the answer as too large.
constexpr std::size_t kMaxFeedBytes = std::size_t{1} << 20;

std::string replace_all(std::string text, std::string_view word, std::string_view value) {
    // The search resumes just past the inserted value, so a value that contains the word is not
    // filled again; for "a/{{arch}}/b" with "x86_64" the word is found at 2 and the next search
    // starts at 8.
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
        text.replace(at, word.size(), value);
    return text;
}

// The URL parser's verdict on an address: none when it parses as an http or https URL.
std::optional<std::string> address_error(const std::string& address) {
    // A null handle from curl_url means curl could not allocate it, hence the memory message.
    CURLU* url = curl_url();
    if (url == nullptr) return std::string("out of memory");
    std::optional<std::string> error;
    // On a parse failure curl's own message becomes the error, which `make_updater` hands on as
    // the BadAddress text.
    if (auto code = curl_url_set(url, CURLUPART_URL, address.c_str(), 0); code != CURLUE_OK) {
        error = curl_url_strerror(code);
    } else {
        char* scheme = nullptr;
        // Only http and https pass; curl_free releases the scheme copy curl allocated for us.
        if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
            if (std::string_view(scheme) != "http" && std::string_view(scheme) != "https")
                error = "Unsupported URL scheme";
            curl_free(scheme);
        }
    }
    curl_url_cleanup(url);
    return error;
}

struct Fetched {
    std::uint16_t status = 0;
    std::string body;
};

// Collects a whole small answer in memory, up to `limit` bytes; the status is kept only when the
// transfer succeeded within the limit.
std::expected<Fetched, std::string> fetch(hy::client::HttpClient& http, const std::string& url,
                                          std::chrono::milliseconds timeout, std::size_t limit) {
    Fetched fetched;
    bool too_large = false;
    hy::client::HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    // Once a chunk would pass the limit it is dropped and `too_large` is set; for a 1 MiB limit,
    // 1,048,000 bytes held plus a 1,000-byte chunk gives 1,049,000 > 1,048,576.
    auto outcome = http.perform(request, [&](const char* data, std::size_t size) {
        if (fetched.body.size() + size > limit) {
            too_large = true;
            return;
        }
        fetched.body.append(data, size);
    });
    // A transport failure is reported before the size, so its description wins when both happen.
    if (outcome.error) return std::unexpected("Could not reach the update server: " + outcome.error->description);
    if (too_large) return std::unexpected(std::string("The update server sent more than an update can hold."));
    fetched.status = outcome.status;
    return fetched;
}

std::string os_error(std::string_view what, const fs::path& path, const hy::core::IoFailure& failure) {
    return "Could not " + std::string(what) + " " + path.string() + ": " + failure.text;
}

// The new program as it is written: a temporary file beside the program, with a name of its own so that no other
// update writes to it, removed unless it was installed.
class NewProgram {
public:
    static std::expected<NewProgram, std::string> beside(const fs::path& program, hy::core::FileSystem& files) {
        // A bare program name such as "hy" has no parent, so the file goes into the current
        // folder, the one that name resolves in.
        const fs::path folder = program.parent_path().empty() ? fs::path(".") : program.parent_path();
        const std::string what = "Could not write the new launcher in " + folder.string() + ": ";
        // Nine random bytes give twelve base64url characters with no padding, since nine is a
        // multiple of three.
        std::array<std::byte, 9> name{};
        if (auto drawn = hy::core::system_random_bytes(name); !drawn) return std::unexpected(what + drawn.error());
        const fs::path path = folder / ("." + program.filename().string() + ".update-" + hy::core::base64url(name));
        // Read back for the signature check, so opened for reading too.
        auto file = files.open_or_create(path);
        if (!file) return std::unexpected(what + file.error().text);
        return NewProgram(program, folder, path, std::move(*file), files);
    }
    // `files_` is a reference, so it is bound to the same file system; the move is what lets
    // `beside` return the object through std::expected.
    NewProgram(NewProgram&& other) noexcept
        : program_(std::move(other.program_)),
          folder_(std::move(other.folder_)),
          path_(std::move(other.path_)),
          file_(std::move(other.file_)),
          files_(other.files_),
          written_(other.written_) {}
    // Move assignment is deleted because a reference member cannot be reseated.
    NewProgram& operator=(NewProgram&&) = delete;
    ~NewProgram() {
        if (!file_) return;  // installed, or moved away
        // The handle is closed before the file is removed; a failed removal is ignored, as a
        // destructor has no way to report it.
        file_.reset();
        (void)files_.remove_file(path_);
    }

    // The signature check reads this handle from offset 0 with its own offsets, independent of
    // `written_`.
    hy::core::FileHandle& file() const { return *file_; }

    // Each chunk goes at offset `written_`, which grows only after the whole chunk is written, so
    // after a failure it still counts only the bytes that reached the file.
    std::expected<void, std::string> write(const char* data, std::size_t size) {
        const auto bytes = std::as_bytes(std::span(data, size));
        if (auto wrote = hy::core::write_all_at(*file_, bytes, written_); !wrote)
            return std::unexpected(os_error("write", path_, wrote.error()));
        written_ += size;
        return {};
    }

    // Renames the file over the program once it is complete on the disk.
    std::expected<void, std::string> install() {
        // The new program keeps the old one's permissions, and its owner may run it whatever they were; a link put
        // in the file's place is not followed.
        const auto old = files_.target_metadata(program_);
        // For example an old program with 0644 gives 0744; when its metadata cannot be read the
        // new one gets 0755.
        const std::uint32_t permissions = old ? old->permissions | 0700 : 0755;
        if (auto set = files_.set_permissions(path_, permissions); !set)
            return std::unexpected(os_error("make executable", path_, set.error()));
        // Flushed before the rename so the contents are on the disk before the program's name
        // points at them.
        if (auto flushed = file_->flush(); !flushed) return std::unexpected(os_error("write", path_, flushed.error()));
        if (auto moved = files_.rename_over(path_, program_); !moved)
            return std::unexpected(os_error("replace", program_, moved.error()));
        // Emptying the handle marks the program installed, so the destructor removes nothing.
        file_.reset();
        // The rename itself reaches the disk only with the folder.
        (void)files_.sync_directory(folder_);
        return {};
    }

private:
    NewProgram(fs::path program, fs::path folder, fs::path path, hy::core::SharedFile file, hy::core::FileSystem& files)
        : program_(std::move(program)),
          folder_(std::move(folder)),
          path_(std::move(path)),
          file_(std::move(file)),
          files_(files) {}

    fs::path program_, folder_, path_;
    hy::core::SharedFile file_;  // none once installed
    hy::core::FileSystem& files_;
    // Bytes written so far, and so the offset of the next write.
    std::uint64_t written_ = 0;
};

class FeedUpdater final : public Updater {
public:
    // `http_` is built from `config_.limits`, which works because `config_` is declared, and so
    // initialized, before `http_`.
    FeedUpdater(UpdaterConfig config, context::SemanticVersion current, hy::core::FileSystem& files)
        : config_(std::move(config)), current_(std::move(current)), files_(files), http_(config_.limits) {}

    std::expected<std::optional<UpdateRelease>, std::string> check() override {
        const std::string address =
            fill_feed_address(config_.feed_address, config_.target, config_.arch, config_.current_version);
        auto answer = fetch(http_, address, config_.limits.request, kMaxFeedBytes);
        if (!answer) return std::unexpected(answer.error());
        // 204 means nothing is newer: an empty optional, not an error.
        if (answer->status == 204) return std::optional<UpdateRelease>{};
        if (answer->status != 200)
            return std::unexpected("The update server answered with status " + std::to_string(answer->status) + ".");

        const std::string bad = "The update server sent an answer the launcher cannot read.";
        auto feed = nlohmann::json::parse(answer->body, nullptr, false);
        if (!feed.is_object()) return std::unexpected(bad);
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto found = feed.find(key);
            // A missing or null field reads as empty text, a field of another type as unreadable;
            // so "notes" may be absent, while "url" and "signature" must be non-empty strings.
            if (found == feed.end() || found->is_null()) return std::string();
            if (!found->is_string()) return std::nullopt;
            return found->get<std::string>();
        };
        auto version = text("version"), notes = text("notes"), url = text("url"), signature = text("signature");
        if (!version || !notes || !url || !signature || url->empty() || signature->empty()) return std::unexpected(bad);
        auto offered = context::parse_semantic_version(*version);
        if (!offered) return std::unexpected(bad);
        // An offered version equal to or older than the running one is treated like 204: for 1.4.0
        // running and 1.4.0 offered there is no update.
        if (context::compare(*offered, current_) <= 0) return std::optional<UpdateRelease>{};
        return std::optional<UpdateRelease>{UpdateRelease{*version, *notes, *url, *signature}};
    }

    std::expected<void, std::string> download_and_install(
        const UpdateRelease& release, const std::function<std::optional<std::string>()>& before_replace) override {
        // From here every early return destroys `program`, which removes the temporary file.
        auto program = NewProgram::beside(config_.program, files_);
        if (!program) return std::unexpected(program.error());
        std::optional<std::string> write_error;
        hy::client::HttpRequest request;
        request.url = release.url;
        request.timeout = config_.limits.longRequest;
        request.bodyLimit = config_.max_package_bytes;
        // The write callback throws to stop the transfer when the disk refuses a chunk;
        // `write_error` keeps the disk's message, checked first so it wins over whatever the
        // client reports for the stopped transfer.
        auto outcome = http_.perform(request, [&](const char* data, std::size_t size) {
            if (auto wrote = program->write(data, size); !wrote) {
                write_error = wrote.error();
                throw std::runtime_error(wrote.error());
            }
        });
        if (write_error) return std::unexpected(*write_error);
        // Passing `max_package_bytes` gives the same sentence as an oversized feed answer.
        if (outcome.error && outcome.error->kind == hy::client::TransportError::Kind::TooLarge)
            return std::unexpected(std::string("The update server sent more than an update can hold."));
        if (outcome.error) return std::unexpected("Could not reach the update server: " + outcome.error->description);
        if (outcome.status != 200)
            return std::unexpected("The update server answered with status " + std::to_string(outcome.status) +
                                   " for the new launcher.");
        // The check reads back what reached the disk, so the bytes installed are the bytes
        // verified.
        if (auto checked = verify_file_signature(config_.public_key, program->file(), release.signature); !checked)
            return checked;
        if (before_replace) {
            // The caller may still veto after the signature is good; its sentence becomes the
            // error and the program is left untouched.
            if (auto refused = before_replace()) return std::unexpected(*refused);
        }
        return program->install();
    }

private:
    UpdaterConfig config_;
    context::SemanticVersion current_;
    hy::core::FileSystem& files_;
    hy::client::HttpClient http_;
};

}  // namespace

std::string machine_arch() {
    utsname name{};
    // "unknown" fills {{arch}} when uname fails.
    if (::uname(&name) != 0) return "unknown";
    return name.machine;
}

std::string fill_feed_address(std::string_view address, std::string_view target, std::string_view arch,
                              std::string_view version) {
    // Filled in the order target, arch, version, each pass over the result of the one before.
    std::string filled = replace_all(std::string(address), "{{target}}", target);
    filled = replace_all(std::move(filled), "{{arch}}", arch);
    return replace_all(std::move(filled), "{{current_version}}", version);
}

std::expected<std::unique_ptr<Updater>, UpdaterError> make_updater(UpdaterConfig config, hy::core::FileSystem& files) {
    // The architecture is settled once here, so every later `check` fills the address with the
    // same value.
    if (config.arch.empty()) config.arch = machine_arch();
    const std::string filled =
        fill_feed_address(config.feed_address, config.target, config.arch, config.current_version);
    // Checked after filling, so the parser sees the real address rather than the placeholders; the
    // first failing check, in the order address, version, key, program, is the one reported.
    if (auto error = address_error(filled))
        return std::unexpected(UpdaterError{UpdaterError::Kind::BadAddress, *error});
    auto current = context::parse_semantic_version(config.current_version);
    if (!current)
        return std::unexpected(
            UpdaterError{UpdaterError::Kind::Service, "\"" + config.current_version + "\" is not a launcher version."});
    if (!is_public_key(config.public_key))
        return std::unexpected(UpdaterError{UpdaterError::Kind::Service, "The launcher's update key is not valid."});
    if (config.program.empty())
        return std::unexpected(UpdaterError{UpdaterError::Kind::Service, "The launcher could not find itself."});
    return std::make_unique<FeedUpdater>(std::move(config), std::move(*current), files);
}

}  // namespace hy::shell
