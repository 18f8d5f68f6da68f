// The install engine against this machine's limit, with no network in the way: a synthetic build is made in
// memory (large incompressible paks, compressible blobs, many small files), its pieces are served by an
// in-process source, and `run_install` with N workers is timed phase by phase. The limit is the lower of the
// disk's sequential write rate and the same piece work done without the engine (decompress, SHA-256 and pwrite
// of every piece on N threads into preallocated files). It also times the planning of a no-change reinstall of a
// 20,000-file build and the engine's peak memory.
//
// Usage: engine_bench [--dir D] [--scale S] [--workers N] [--runs R] [--small-files N]
// Threads: the main thread drives; workers are the engine's and the probe's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hy/core/engine.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/core/records.hpp"
#include "hy/core/system.hpp"
#include "hy/core/util/parallel.hpp"
#include "hy/core/validate.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using hy::core::ChunkRef;
using hy::core::FileEntry;
using hy::core::Manifest;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Defaults, each replaced by the matching command-line key in parse.
struct Options {
    fs::path dir = "/tmp/hy-engine-bench";
    double scale = 1.0;  // 1.0: about 1 GiB
    unsigned workers = 8;
    int runs = 3;
    // The file count of plan_many's build only; big_build's small files come from scale (2000 at
    // 1.0).
    std::size_t plannedFiles = 20000;
};

// --- the synthetic build -----------------------------------------------------------------------------------

struct Rng {
    // Each next() applies three shift-xor steps and returns the new state; a zero state would stay
    // zero forever.
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

void fill_random(std::string& out, std::size_t size, std::uint64_t seed) {
    out.resize(size);
    // Seed 0 gives state 1 here, not the zero state that would yield only zero bytes.
    Rng rng{seed * 0x9E3779B97F4A7C15ull + 1};
    std::size_t i = 0;
    // Whole 8-byte words first: for size 13, bytes 0 to 7 come from one draw, then the tail loop
    // fills 8 to 12 with the low byte of a new draw each.
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t w = rng.next();
        std::memcpy(out.data() + i, &w, 8);
    }
    for (; i < size; ++i) out[i] = static_cast<char>(rng.next());
}

// Words and numbers, roughly as compressible as game records and text (about 3x with zstd).
void fill_text(std::string& out, std::size_t size, std::uint64_t seed) {
    static const char* const words[] = {"actor", "mesh",  "texture", "sound",  "level", "spawn", "light", "door",
                                        "npc",   "quest", "item",    "weapon", "armor", "skill", "zone",  "path"};
    out.clear();
    // One step adds at most 7 + 1 + 5 + 1 = 14 characters, so reserving 32 past size avoids a
    // regrowth before the final trim.
    out.reserve(size + 32);
    Rng rng{seed + 7};
    while (out.size() < size) {
        const std::uint64_t r = rng.next();
        // The low four bits pick one of the 16 words; higher bit fields choose a newline (1 in 4)
        // and a number below 100000 (1 in 3).
        out += words[r & 15];
        out += (r >> 8) % 4 == 0 ? '\n' : ' ';
        if ((r >> 12) % 3 == 0) out += std::to_string((r >> 20) % 100000);
        out += ';';
    }
    // The last step can overshoot; the trim leaves exactly `size` bytes.
    out.resize(size);
}

// `seed` fixes both the content and the cut points, so the same list always yields the same bytes,
// pieces and names.
struct GameFile {
    std::string path;
    std::uint64_t size;
    bool compressible;
    std::uint64_t seed;
};

struct Store {
    // Transparent hashing together with std::equal_to<> lets find take a string_view, as fetch
    // receives it, without building a std::string.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Piece name (SHA-256 hex of its plain bytes) to its stored bytes, zstd-compressed or plain.
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> pieces;
};

std::vector<GameFile> game_files(double scale) {
    std::vector<GameFile> files;
    // MiB times scale, in bytes: at scale 0.5 a 128 MiB pak becomes 64 MiB.
    const auto scaled = [&](double mib) { return static_cast<std::uint64_t>(mib * scale * 1024 * 1024); };
    std::uint64_t seed = 1;
    // At scale 1.0, four 128 MiB random paks and four 64 MiB text blobs make 768 MiB; 2000 small
    // files averaging about 128.5 KiB add about 251 MiB.
    for (int i = 0; i < 4; ++i)
        files.push_back({"Paks/Halcyra-" + std::to_string(i) + ".pak", scaled(128), false, seed++});
    for (int i = 0; i < 4; ++i) files.push_back({"Data/blob" + std::to_string(i) + ".bin", scaled(64), true, seed++});
    const std::size_t small = static_cast<std::size_t>(2000 * scale);
    Rng rng{99};
    for (std::size_t i = 0; i < small; ++i) {
        // From 1 KiB to just under 256 KiB. Even indices are text, odd ones random, spread over 40
        // Area folders.
        const std::uint64_t size = 1024 + rng.next() % (255 * 1024);
        files.push_back({"Content/Area" + std::to_string(i % 40) + "/item" + std::to_string(i) + ".uasset", size,
                         i % 2 == 0, seed++});
    }
    return files;
}

// Cuts at 512 KiB to 1.5 MiB (1 MiB on average); a file under that is one piece.
std::vector<std::uint64_t> cuts(std::uint64_t size, std::uint64_t seed) {
    std::vector<std::uint64_t> sizes;
    Rng rng{seed * 31 + 5};
    while (size > 0) {
        // `want` lies from 512 KiB up to just under 1.5 MiB.
        const std::uint64_t want = 512 * 1024 + rng.next() % (1024 * 1024);
        // The rest is taken whole when it is at most 512 KiB past want, so a last piece is never
        // under 512 KiB unless the whole file is. Example: 1.2 MiB with want 0.6 MiB takes 0.6,
        // and the 0.6 left fits under any next want plus 512 KiB.
        const std::uint64_t take = size <= want + 512 * 1024 ? size : want;
        sizes.push_back(take);
        size -= take;
    }
    return sizes;
}

// Makes the manifest and the store, on all cores.
Manifest make_build(const std::vector<GameFile>& files, Store& store, unsigned threads) {
    Manifest m;
    m.format = 1;
    m.id = "bench";
    // The executable names the first file in the list, the first pak for game_files.
    m.exe = files.front().path;
    m.files.resize(files.size());
    // Each file's pieces go to its own slot, so workers never share a container; the slots are
    // merged into the store after the parallel loop.
    std::vector<std::vector<std::pair<std::string, std::string>>> made(files.size());
    struct Buffers {
        std::string content;
        std::string packed;
    };
    // One pair of scratch strings per worker index, reused from file to file.
    std::vector<Buffers> buffers(std::max(threads, 1u));
    hy::core::parallel_for_workers(files.size(), threads, [&](unsigned worker, std::size_t i) {
        std::string& content = buffers[worker].content;
        std::string& packed = buffers[worker].packed;
        const GameFile& f = files[i];
        if (f.compressible) {
            fill_text(content, f.size, f.seed);
        } else {
            fill_random(content, f.size, f.seed);
        }
        FileEntry& e = m.files[i];
        e.path = f.path;
        e.size = f.size;
        // The file's hash covers its whole plain content; each piece is hashed on its own below.
        e.sha256 = hy::core::sha256_hex(content);
        std::uint64_t at = 0;
        for (const std::uint64_t n : cuts(f.size, f.seed)) {
            const std::string_view plain(content.data() + at, n);
            packed.resize(ZSTD_compressBound(n));
            const std::size_t z = ZSTD_compress(packed.data(), packed.size(), plain.data(), n, 1);
            // A piece is stored compressed only when zstd level 1 succeeds and comes out smaller.
            // So storedSize < size marks compressed data, the test probe applies; random paks
            // mostly stay plain.
            std::string stored = !ZSTD_isError(z) && z < n ? packed.substr(0, z) : std::string(plain);
            // Named by the hash of its plain bytes, so identical pieces anywhere share one name.
            const std::string name = hy::core::sha256_hex(plain);
            e.chunks.push_back(ChunkRef{name, n, stored.size()});
            made[i].emplace_back(name, std::move(stored));
            at += n;
        }
    });
    for (auto& list : made) {
        // emplace keeps the first entry of a repeated name, so a duplicated piece is stored once.
        for (auto& [name, bytes] : list) store.pieces.emplace(std::move(name), std::move(bytes));
    }
    return m;
}

class StoreSource : public hy::core::ChunkSource {
public:
    explicit StoreSource(const Store& store) : store_(store) {}
    // The size argument is unused. The stored bytes are copied out whole, compressed or not, and
    // an unknown hash gives MissingChunk.
    std::expected<void, hy::core::FetchError> fetch(std::string_view hash, std::uint64_t,
                                                    std::vector<std::byte>& out) override {
        const auto it = store_.pieces.find(hash);
        if (it == store_.pieces.end())
            return std::unexpected(hy::core::FetchError{hy::core::FetchError::MissingChunk{}});
        const auto* bytes = reinterpret_cast<const std::byte*>(it->second.data());
        out.assign(bytes, bytes + it->second.size());
        return {};
    }

private:
    const Store& store_;
};

// --- measuring ----------------------------------------------------------------------------------------------

std::uint64_t status_kib(const char* key) {
    // Values in /proc/self/status are in kB. strtoull skips the spaces after the key; 0 when no
    // line starts with the key.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
    }
    return 0;
}

// Resets the peak resident size to the current one, so a later peak belongs to what ran since.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct PhaseTimes {
    double checking = 0, transferring = 0, finalizing = 0, total = 0;
    double piecesWritten = 0;  // from the start of the transfer until the last piece was written (before flushes)
};

// Times a run_install by watching its phase from another thread (to about 0.1 ms).
PhaseTimes timed_install(const fs::path& folder, const Manifest& m, hy::core::ChunkSource& source, unsigned workers,
                         hy::core::JobReport* report) {
    hy::core::JobProgress progress;
    hy::core::InstallOptions options;
    options.workers = workers;
    std::atomic<bool> done{false};
    // The moment each phase number 0 to 4 was first seen. A phase never seen keeps `start`, so a
    // skipped phase 2 makes checking 0.
    Clock::time_point at[5];
    const auto start = Clock::now();
    for (auto& t : at) t = start;
    Clock::time_point written = start;
    std::jthread watch([&] {
        std::uint8_t seen = 0;
        bool allWritten = false;
        while (!done.load(std::memory_order_relaxed)) {
            const std::uint64_t total = progress.workTotal.load(std::memory_order_relaxed);
            // Pieces count as all written once the transfer has begun (phase 2 or later) and
            // workDone has reached workTotal; only the first such moment is kept.
            if (!allWritten && seen >= 2 && progress.workDone.load(std::memory_order_relaxed) == total) {
                written = Clock::now();
                allWritten = true;
            }
            const std::uint8_t p = progress.phase.load(std::memory_order_relaxed);
            if (p != seen && p < 5) {
                at[p] = Clock::now();
                seen = p;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));  // a spinning watcher would take a core
        }
    });
    auto result = hy::core::run_install(folder, m, source, options, progress, hy::core::posix_file_system());
    const auto end = Clock::now();
    // Joining the watcher after `done` makes its writes to `at` and `written` visible to this
    // thread.
    done = true;
    watch.join();
    if (!result) {
        std::fprintf(stderr, "install failed: %s\n", hy::core::install_error_message(result.error()).c_str());
        std::exit(1);
    }
    if (report) *report = *result;
    const auto d = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    // Checking runs from start to phase 2, transferring from phase 2 to phase 3, finalizing from
    // phase 3 to the end; piecesWritten runs from phase 2 to the all-written moment.
    return {d(start, at[2]), d(at[2], at[3]), d(at[3], end), d(start, end), d(at[2], written)};
}

// The same piece work without the engine: every piece of every file, decompressed, hashed and written with
// pwrite into files made at full size beforehand, on `threads` threads. Gives (work seconds, flush seconds).
std::pair<double, double> probe(const fs::path& dir, const Manifest& m, const Store& store, unsigned threads) {
    // Files are made at full size with ftruncate and fallocate before the clock starts, so the
    // timed loop does only decompression, hashing and pwrite.
    fs::remove_all(dir);
    struct Task {
        int fd;
        const ChunkRef* chunk;
        std::uint64_t offset;
    };
    std::vector<int> fds;
    std::vector<Task> tasks;
    for (const FileEntry& f : m.files) {
        const fs::path path = hy::core::install_path(dir, f.path);
        fs::create_directories(path.parent_path());
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(f.size)) != 0) std::exit(2);
        if (f.size > 0) (void)::fallocate(fd, 0, 0, static_cast<off_t>(f.size));
        fds.push_back(fd);
        // Offsets add up the plain sizes of the file's pieces in order: pieces of 600 KiB and 700
        // KiB go to 0 and 614400.
        std::uint64_t at = 0;
        for (const ChunkRef& c : f.chunks) {
            tasks.push_back({fd, &c, at});
            at += c.size;
        }
    }
    std::atomic<std::size_t> bad{0};
    struct Buffers {
        std::vector<std::byte> received;
        std::vector<std::byte> plain;
        ZSTD_DCtx* dctx = ZSTD_createDCtx();
        Buffers() = default;
        Buffers(const Buffers&) = delete;
        Buffers& operator=(const Buffers&) = delete;
        ~Buffers() { ZSTD_freeDCtx(dctx); }
    };
    std::vector<Buffers> buffers(std::max(threads, 1u));
    const auto start = Clock::now();
    // Per-worker buffers and decompression contexts are made before `start`, so they stay out of
    // the work time.
    hy::core::parallel_for_workers(tasks.size(), threads, [&](unsigned worker, std::size_t i) {
        auto& [received, plain, dctx] = buffers[worker];
        const Task& task = tasks[i];
        const std::string& stored = store.pieces.find(task.chunk->hash)->second;
        const auto* bytes = reinterpret_cast<const std::byte*>(stored.data());
        // Stored bytes are first copied into a buffer, as StoreSource::fetch does for the engine,
        // so both pay the same copy.
        received.assign(bytes, bytes + stored.size());
        const std::byte* data = received.data();
        // Same rule as make_build: a stored size below the plain size means zstd data.
        if (task.chunk->storedSize < task.chunk->size) {
            plain.resize(task.chunk->size);
            ZSTD_decompressDCtx(dctx, plain.data(), plain.size(), received.data(), received.size());
            data = plain.data();
        }
        const std::span<const std::byte> piece(data, task.chunk->size);
        // A hash mismatch is counted and reported at the end; it does not stop the probe.
        if (hy::core::sha256_hex(piece) != task.chunk->hash) bad.fetch_add(1);
        if (::pwrite(task.fd, piece.data(), piece.size(), static_cast<off_t>(task.offset)) < 0) std::exit(3);
    });
    const double work = seconds_since(start);
    const auto flushStart = Clock::now();
    // The fsync of every file is timed on its own and is kept out of the work figure.
    hy::core::parallel_for(fds.size(), threads, [&](std::size_t i) { ::fsync(fds[i]); });
    const double flush = seconds_since(flushStart);
    for (int fd : fds) ::close(fd);
    if (bad) std::fprintf(stderr, "probe: %zu pieces failed their check\n", bad.load());
    return {work, flush};
}

// Sequential write of `bytes` in 8 MiB writes, then fdatasync: the disk's own rate.
double disk_write_seconds(const fs::path& dir, std::uint64_t bytes) {
    fs::create_directories(dir);
    const fs::path path = dir / "sequential.bin";
    std::string block;
    // One 8 MiB random block is written again and again; the loop rounds up, so 20 MiB asked
    // writes three blocks, 24 MiB.
    fill_random(block, 8 << 20, 42);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::exit(4);
    const auto start = Clock::now();
    for (std::uint64_t at = 0; at < bytes; at += block.size()) {
        if (::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)) < 0) std::exit(5);
    }
    ::fdatasync(fd);
    // The time includes fdatasync, so it reflects the disk rather than the page cache.
    const double s = seconds_since(start);
    ::close(fd);
    fs::remove(path);
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // The upper middle for an even count: of 4 sorted values, the third.
    return v[v.size() / 2];
}

// Flushes dirty pages left by the previous step and pauses, so their writeback does not land in
// the next measurement.
void settle() {
    ::sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

Options parse(int argc, char** argv) {
    Options o;
    // Options come as key and value pairs; a last key without a value is skipped. atof and atoi
    // turn a non-numeric value into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--dir")
            o.dir = value;
        else if (key == "--scale")
            o.scale = std::atof(value);
        else if (key == "--workers")
            o.workers = static_cast<unsigned>(std::atoi(value));
        else if (key == "--runs")
            o.runs = std::atoi(value);
        else if (key == "--small-files")
            o.plannedFiles = static_cast<std::size_t>(std::atoll(value));
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    return o;
}

void big_build(const Options& o, unsigned cores);
void plan_many(const Options& o, unsigned cores);

}  // namespace

int main(int argc, char** argv) {
    // probe keeps one descriptor per file of the build open at once.
    hy::core::raise_open_file_limit();
    const Options o = parse(argc, argv);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("engine_bench: %u cores, %u workers, scale %.2f, %d runs, data under %s\n", cores, o.workers, o.scale,
                o.runs, o.dir.c_str());

    // A scale of 0 or less skips the large build; plan_many always runs.
    if (o.scale > 0) big_build(o, cores);
    plan_many(o, cores);
    fs::remove_all(o.dir);
    return 0;
}

namespace {

void big_build(const Options& o, unsigned cores) {
    auto t = Clock::now();
    Store store;
    // Built on all cores whatever --workers says; only the installs and the probe use o.workers.
    const Manifest m = make_build(game_files(o.scale), store, cores);
    std::uint64_t plain = 0, stored = 0, pieces = 0;
    for (const auto& f : m.files) {
        plain += f.size;
        pieces += f.chunks.size();
    }
    // Counts each distinct stored piece once.
    for (const auto& [name, bytes] : store.pieces) stored += bytes.size();
    std::printf("build: %zu files, %llu pieces, %.1f MiB plain, %.1f MiB stored (made in %.1f s)\n", m.files.size(),
                static_cast<unsigned long long>(pieces), static_cast<double>(plain) / 1048576.0,
                static_cast<double>(stored) / 1048576.0, seconds_since(t));

    // Rates are in MB of 10^6 bytes of plain content.
    const double mb = static_cast<double>(plain) / 1e6;
    std::vector<double> disk, probeWork, probeFlush, total, transferring, finalizing, checking, allWritten;
    std::uint64_t peakKiB = 0;
    for (int run = 0; run < o.runs; ++run) {
        // The engine first: on the first run nothing else has grown the heap yet, so its peak is its own.
        const fs::path folder = o.dir / "install";
        fs::remove_all(folder);
        settle();
        StoreSource source(store);
        const std::uint64_t before = status_kib("VmRSS:");
        reset_peak_rss();
        hy::core::JobReport report;
        const PhaseTimes p = timed_install(folder, m, source, o.workers, &report);
        const std::uint64_t peak = status_kib("VmHWM:");
        // Peak memory comes from run 0 only: the peak resident size minus the resident size
        // before, or 0 when the peak is not above it.
        if (run == 0) peakKiB = peak > before ? peak - before : 0;
        total.push_back(p.total);
        transferring.push_back(p.transferring);
        finalizing.push_back(p.finalizing);
        checking.push_back(p.checking);
        allWritten.push_back(p.piecesWritten);
        // Checks the downloaded byte count against the sum of all distinct stored pieces.
        if (report.downloadedBytes != stored) std::fprintf(stderr, "unexpected report\n");
        fs::remove_all(folder);

        settle();
        // In each run the disk write and the probe follow the engine, with a settle before each.
        disk.push_back(disk_write_seconds(o.dir, plain));
        settle();
        const auto [work, flush] = probe(o.dir / "probe", m, store, o.workers);
        probeWork.push_back(work);
        probeFlush.push_back(flush);
        fs::remove_all(o.dir / "probe");
    }
    const double diskS = median(disk), workS = median(probeWork), flushS = median(probeFlush);
    // The slower time sets the limit: disk 4 s and probe 3 s give a 4 s limit.
    const double limitS = std::max(diskS, workS);
    std::printf("disk sequential write + fdatasync: %.2f s (%.0f MB/s)\n", diskS, mb / diskS);
    std::printf("probe (decompress+sha256+pwrite, %u threads): %.2f s (%.0f MB/s); its fsync of every file: %.2f s\n",
                o.workers, workS, mb / workS, flushS);
    std::printf("limit: %.2f s (%.0f MB/s)\n", limitS, mb / limitS);
    std::printf("engine install: total %.2f s (%.0f MB/s) = checking %.3f + transferring %.2f + finalizing %.2f\n",
                median(total), mb / median(total), median(checking), median(transferring), median(finalizing));
    std::printf("engine: every piece written after %.2f s of transfer (%.0f MB/s); the rest waits for flushes\n",
                median(allWritten), mb / median(allWritten));
    std::printf("engine piece work vs probe: %.0f%%; engine total (flush included) vs limit: %.0f%%\n",
                100.0 * workS / median(allWritten), 100.0 * limitS / median(total));
    std::printf("engine peak memory above the store: %.1f MiB (bound %u MiB)\n", static_cast<double>(peakKiB) / 1024.0,
                64 + 16 * o.workers);
}

// Planning a no-change reinstall of a build of many small files.
void plan_many(const Options& o, unsigned cores) {
    std::vector<GameFile> small;
    for (std::size_t i = 0; i < o.plannedFiles; ++i) {
        // Sizes from 512 to 2559 bytes, so each file is one piece, spread over 200 folders; even
        // indices are text.
        small.push_back({"Content/F" + std::to_string(i % 200) + "/file" + std::to_string(i) + ".bin", 512 + i % 2048,
                         i % 2 == 0, i + 1});
    }
    Store smallStore;
    const Manifest many = make_build(small, smallStore, cores);
    const fs::path folder = o.dir / "many";
    fs::remove_all(folder);
    StoreSource smallSource(smallStore);
    // The first install fills the folder, so the timed runs after it find every file unchanged.
    const PhaseTimes first = timed_install(folder, many, smallSource, o.workers, nullptr);
    std::printf("%zu-file build: first install %.2f s (transferring %.2f, finalizing %.2f)\n", many.files.size(),
                first.total, first.transferring, first.finalizing);
    std::vector<double> plans, reinstalls;
    // At least five runs, even when --runs is lower.
    for (int run = 0; run < std::max(o.runs, 5); ++run) {
        hy::core::JobReport report;
        const PhaseTimes again = timed_install(folder, many, smallSource, o.workers, &report);
        // Every file should be skipped; anything else means the run did not time a no-change plan.
        if (report.filesSkipped != many.files.size()) std::fprintf(stderr, "not every file unchanged\n");
        // The checking phase is taken as the planning time.
        plans.push_back(again.checking);
        reinstalls.push_back(again.total);
    }
    std::printf("no-change reinstall: planning %.1f ms (target < 150), whole job %.1f ms (records rewritten)\n",
                1000 * median(plans), 1000 * median(reinstalls));

    // Where planning's time goes: the same reads on their own.
    auto t = Clock::now();
    (void)hy::core::validate_manifest(many);
    const double validate = seconds_since(t);
    t = Clock::now();
    const auto previous = hy::core::read_installed_manifest(folder, hy::core::posix_file_system());
    const double readManifest = seconds_since(t);
    t = Clock::now();
    const auto state = hy::core::install_state_from_json(
        *hy::core::posix_file_system().read_whole(folder / hy::core::kRecordsFolder / hy::core::kStateFile));
    const double readState = seconds_since(t);
    t = Clock::now();
    // One metadata call per manifest file.
    for (const auto& f : many.files)
        (void)hy::core::posix_file_system().metadata(hy::core::install_path(folder, f.path));
    const double stats = seconds_since(t);
    std::printf("  of which, alone: validation %.1f ms, manifest.json %.1f ms, state.json %.1f ms, metadata %.1f ms\n",
                1000 * validate, 1000 * readManifest, 1000 * readState, 1000 * stats);
    // Unreadable records are only reported, after all the timings are printed.
    if (!previous || !state) std::fprintf(stderr, "records unreadable\n");
}

}  // namespace
