/*
 * Implements the three probes over one shared path. fetch_build downloads and parses the channel's
 * manifest, and files are opened by index into an OpenFiles table. parallel_for then runs
 * per-piece or per-place tasks on a fixed number of threads, each task touching only its own
 * worker's buffers or connection. FirstFailure keeps the first error any task reports and makes
 * the remaining tasks skip; the install probe checks it after each phase. Each probe ends by
 * writing its timings and counts into a JsonLine, together with the process's total wall time, CPU
 * time and peak memory.
 */
#include "probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "http_get.hpp"
#include "hy/core/file_system.hpp"
#include "hy/core/util/parallel.hpp"
#include "hy/core/util/sha256.hpp"
#include "pieces.hpp"
#include "report.hpp"

namespace hybench {
namespace {

using Clock = std::chrono::steady_clock;

// The first failure of any worker; the others stop at their next task.
class FirstFailure {
public:
    // Keeps only the first text. failed_ is atomic so tasks can poll it without taking the lock.
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        if (text_.empty()) text_ = std::move(text);
        failed_ = true;
    }
    bool failed() const { return failed_.load(); }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
    std::atomic<bool> failed_{false};
};

std::string hash_of(const unsigned char* data, std::size_t size) {
    return hy::core::sha256_hex(std::as_bytes(std::span(data, size)));
}

// Runs body(worker, index) for every index below count on `threads` threads, until the first failure.
void parallel_for(unsigned threads, std::size_t count, FirstFailure& failure,
                  const std::function<void(unsigned, std::size_t)>& body) {
    // Uses at least one thread even when asked for 0. Once a failure is recorded, the remaining
    // indices are skipped rather than cancelled, so a task already running still finishes.
    hy::core::parallel_for_workers(count, std::max(threads, 1U), [&](unsigned worker, std::size_t i) {
        if (!failure.failed()) body(worker, i);
    });
}

bool fetch_build(const ProbeOptions& options, Build& build, std::string& error) {
    HttpGet http(options.token);
    std::vector<unsigned char> body;
    long status = http.get(options.server + "/api/manifest/" + options.channel, body, error);
    // A status of 0 keeps whatever error the request left; any other non-200 status replaces it
    // with the status number.
    if (status != 200) {
        if (status != 0) error = "the manifest request answered " + std::to_string(status);
        return false;
    }
    return read_build(std::string(body.begin(), body.end()), build, error);
}

// Loops because pwrite may write fewer bytes than asked. An interrupted call is retried, and a
// zero-byte write counts as failure so the loop cannot spin.
bool pwrite_all(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool pread_all(int fd, unsigned char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte read means the file ends before offset plus size, so a short file fails the
        // read.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Closes every non-negative descriptor when the probe returns, on every path including early
// failures; slots start at -1.
struct OpenFiles {
    std::vector<int> fds;
    ~OpenFiles() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

// Wall time runs from the probe's own start, so it includes the manifest fetch. CPU time and peak
// memory cover the whole process.
void add_usage(JsonLine& json, Clock::time_point start) {
    Usage usage = process_usage();
    json.add("wallSeconds", seconds_since(start))
        .add("cpuSeconds", usage.cpuSeconds)
        .add("peakRssKiB", usage.peakRssKiB);
}

}  // namespace

bool probe_install(const ProbeOptions& options, std::string& line, std::string& error) {
    const auto start = Clock::now();
    Build build;
    if (!fetch_build(options, build, error)) return false;
    const unsigned threads = std::max(options.connections, 1U);
    FirstFailure failure;

    // Files at full size and with their blocks reserved, as the engine's partial files are.
    const auto prepareStart = Clock::now();
    OpenFiles files;
    files.fds.assign(build.files.size(), -1);
    parallel_for(threads, build.files.size(), failure, [&](unsigned, std::size_t i) {
        std::filesystem::path target = options.dir / build.files[i].path;
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        // O_TRUNC drops any earlier contents so every run starts from empty files. ftruncate then
        // sets the full size, and posix_fallocate reserves the blocks, which is skipped for empty
        // files.
        int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        auto size = static_cast<off_t>(build.files[i].size);
        if (fd < 0 || ::ftruncate(fd, size) != 0 || (size > 0 && ::posix_fallocate(fd, 0, size) != 0)) {
            failure.set("could not create " + target.string() + ": " + hy::core::IoFailure::os(errno).text);
        }
        // Stored even when setup failed, so OpenFiles still closes it.
        files.fds[i] = fd;
    });
    const double prepareSeconds = seconds_since(prepareStart);
    if (failure.failed()) {
        error = failure.text();
        return false;
    }

    const auto transferStart = Clock::now();
    std::atomic<std::uint64_t> received{0};
    // Per-thread state picked by worker number: one connection, one zstd context and reused
    // buffers, so no two tasks share them.
    struct Worker {
        HttpGet http;
        ZSTD_DCtx* dctx = ZSTD_createDCtx();
        std::vector<unsigned char> body, plain;
        explicit Worker(const std::string& token) : http(token) {}
        ~Worker() { ZSTD_freeDCtx(dctx); }
    };
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned t = 0; t < threads; ++t) workers.push_back(std::make_unique<Worker>(options.token));
    parallel_for(threads, build.pieces.size(), failure, [&](unsigned t, std::size_t i) {
        Worker& w = *workers[t];
        const Piece& piece = build.pieces[i];
        std::string err;
        w.body.reserve(piece.storedSize);
        long status = w.http.get(options.server + "/api/chunks/" + piece.hash, w.body, err);
        if (status != 200) return failure.set("piece " + piece.hash + ": " + (status ? std::to_string(status) : err));
        // Counts bytes as they came over the wire, which is the stored form rather than the plain
        // size.
        received += w.body.size();
        const unsigned char* bytes = w.body.data();
        // A stored size below the plain size marks a compressed piece. A 65536-byte piece stored
        // as 20000 bytes is decompressed and must come to exactly 65536 bytes; a piece stored at
        // 65536 is taken as sent and must only have that length.
        if (piece.storedSize < piece.size) {
            w.plain.resize(piece.size);
            std::size_t n = ZSTD_decompressDCtx(w.dctx, w.plain.data(), w.plain.size(), w.body.data(), w.body.size());
            if (ZSTD_isError(n) || n != piece.size) return failure.set("piece " + piece.hash + " did not decompress");
            bytes = w.plain.data();
        } else if (w.body.size() != piece.size) {
            return failure.set("piece " + piece.hash + " has the wrong length");
        }
        // The hash is taken over the plain bytes, so it checks both the download and the
        // decompression.
        if (hash_of(bytes, piece.size) != piece.hash) return failure.set("piece " + piece.hash + " is wrong");
        // A piece is fetched once and written to every place it occupies, so a piece repeated in
        // three files costs one download and three writes.
        for (const Place& place : piece.places) {
            if (!pwrite_all(files.fds[place.file], bytes, piece.size, place.offset)) {
                return failure.set("could not write " + build.files[place.file].path + ": " +
                                   hy::core::IoFailure::os(errno).text);
            }
        }
    });
    // Freed before the transfer clock stops, so their teardown counts as transfer time.
    workers.clear();
    const double transferSeconds = seconds_since(transferStart);
    if (failure.failed()) {
        error = failure.text();
        return false;
    }

    double flushSeconds = 0;
    if (options.flush) {
        const auto flushStart = Clock::now();
        // One fsync per file on the same threads; the first failing path is kept and the remaining
        // files are skipped.
        parallel_for(threads, files.fds.size(), failure, [&](unsigned, std::size_t i) {
            if (::fsync(files.fds[i]) != 0) failure.set("could not flush " + build.files[i].path);
        });
        flushSeconds = seconds_since(flushStart);
        if (failure.failed()) {
            error = failure.text();
            return false;
        }
    }

    // The cheapest durability there is: one flush of the whole file system, as the engine does it.
    double syncfsSeconds = 0;
    if (options.syncfs) {
        const auto syncStart = Clock::now();
        // syncfs needs a descriptor on the file system, so the folder itself is opened, and the
        // descriptor is closed on both paths.
        const int dir = ::open(options.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || ::syncfs(dir) != 0) {
            error = "could not flush " + options.dir.string() + ": " + hy::core::IoFailure::os(errno).text;
            if (dir >= 0) ::close(dir);
            return false;
        }
        ::close(dir);
        syncfsSeconds = seconds_since(syncStart);
    }

    JsonLine json;
    // bytesReceived counts the received bytes of distinct pieces, while plainBytes counts every
    // place, so the two differ through both compression and repeated pieces.
    json.add("command", std::string_view("probe"))
        .add("connections", static_cast<std::uint64_t>(threads))
        .add("prepareSeconds", prepareSeconds)
        .add("transferSeconds", transferSeconds)
        .add("flushSeconds", flushSeconds)
        .add("syncfsSeconds", syncfsSeconds)
        .add("bytesReceived", received.load())
        .add("chunks", static_cast<std::uint64_t>(build.pieces.size()))
        .add("plainBytes", build.plainBytes)
        .add("files", static_cast<std::uint64_t>(build.files.size()));
    add_usage(json, start);
    line = json.str();
    return true;
}

bool probe_verify(const ProbeOptions& options, std::string& line, std::string& error) {
    const auto start = Clock::now();
    Build build;
    if (!fetch_build(options, build, error)) return false;
    const unsigned threads = std::max(options.connections, 1U);
    FirstFailure failure;
    const auto verifyStart = Clock::now();
    OpenFiles files;
    files.fds.assign(build.files.size(), -1);
    // A file that does not open keeps -1, so every read from it fails and each of its places
    // counts as bad instead of stopping the verify.
    for (std::size_t i = 0; i < build.files.size(); ++i) {
        files.fds[i] = ::open((options.dir / build.files[i].path).c_str(), O_RDONLY | O_CLOEXEC);
    }
    // One task per place, as a verify checks every piece where it lies.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tasks;  // piece, place
    // Example: piece A with two places and piece B with one give the tasks (0,0), (0,1) and (1,0).
    for (std::size_t p = 0; p < build.pieces.size(); ++p) {
        for (std::size_t k = 0; k < build.pieces[p].places.size(); ++k) {
            tasks.emplace_back(static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(k));
        }
    }
    std::atomic<std::uint64_t> bad{0};
    std::vector<std::vector<unsigned char>> buffers(threads);
    // Mismatches are counted and never recorded in FirstFailure, so every task runs and the probe
    // succeeds whatever the files hold; badPieces is a count of places.
    parallel_for(threads, tasks.size(), failure, [&](unsigned t, std::size_t i) {
        const Piece& piece = build.pieces[tasks[i].first];
        const Place& place = piece.places[tasks[i].second];
        auto& buf = buffers[t];
        buf.resize(piece.size);
        if (!pread_all(files.fds[place.file], buf.data(), piece.size, place.offset) ||
            hash_of(buf.data(), piece.size) != piece.hash) {
            ++bad;
        }
    });
    const double verifySeconds = seconds_since(verifyStart);
    JsonLine json;
    json.add("command", std::string_view("probe-verify"))
        .add("threads", static_cast<std::uint64_t>(threads))
        .add("verifySeconds", verifySeconds)
        .add("plainBytes", build.plainBytes)
        .add("badPieces", bad.load());
    add_usage(json, start);
    line = json.str();
    return true;
}

bool probe_pending(const ProbeOptions& options, std::string& line, std::string& error) {
    const auto start = Clock::now();
    Build build;
    if (!fetch_build(options, build, error)) return false;
    const unsigned threads = std::max(options.connections, 1U);
    FirstFailure failure;
    // Where a place's bytes are: the partial file while the file is unfinished, else the target.
    OpenFiles files;
    files.fds.assign(build.files.size(), -1);
    for (std::size_t i = 0; i < build.files.size(); ++i) {
        std::filesystem::path target = options.dir / build.files[i].path;
        // Prefers the ".vtpart" partial file and falls back to the target. If neither opens, the
        // slot stays -1 and that file's places never count as present.
        int fd = ::open((target.string() + ".vtpart").c_str(), O_RDONLY | O_CLOEXEC);
        files.fds[i] = fd >= 0 ? fd : ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    }
    std::atomic<std::uint64_t> pendingStored{0}, pendingChunks{0}, pendingPlain{0};
    std::vector<std::vector<unsigned char>> buffers(threads);
    parallel_for(threads, build.pieces.size(), failure, [&](unsigned t, std::size_t i) {
        const Piece& piece = build.pieces[i];
        auto& buf = buffers[t];
        buf.resize(piece.size);
        // A piece counts as present as soon as any one of its places hashes right. Example: a
        // piece of 65536 plain and 20000 stored bytes whose two places both fail adds 20000, 65536
        // and 1 to the pending totals once, not once per place.
        for (const Place& place : piece.places) {
            int fd = files.fds[place.file];
            if (fd >= 0 && pread_all(fd, buf.data(), piece.size, place.offset) &&
                hash_of(buf.data(), piece.size) == piece.hash) {
                return;
            }
        }
        pendingStored += piece.storedSize;
        pendingPlain += piece.size;
        ++pendingChunks;
    });
    JsonLine json;
    json.add("command", std::string_view("pending"))
        .add("pendingStoredBytes", pendingStored.load())
        .add("pendingChunks", pendingChunks.load())
        .add("pendingPlainBytes", pendingPlain.load())
        .add("storedBytes", build.storedBytes)
        .add("chunks", static_cast<std::uint64_t>(build.pieces.size()));
    add_usage(json, start);
    line = json.str();
    return true;
}

}  // namespace hybench
