// Every byte of the fixture is a pure function of (kind, seed, position), so a file's content can be produced
// from any offset: an update is then just a different list of segments over the same sources, and v1 and v2 share
// every byte that the update does not touch.
#include "fixture.hpp"
#include "hy/core/file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

namespace hybench {
namespace {

namespace fs = std::filesystem;
using u64 = std::uint64_t;

constexpr u64 kMiB = 1024 * 1024;

u64 mix(u64 x) {  // splitmix64's finaliser: a counter-based generator, fast and good enough for benchmark data
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Mixes b before combining it with a, so neighbouring indices under one seed give unrelated
// values; every unit of a stream is built from mix2(seed, index).
u64 mix2(u64 a, u64 b) { return mix(a ^ mix(b)); }

// Turns a path or label into a stream seed, so every file and every update source is fixed by its
// name alone.
u64 seed_of(std::string_view text) {  // FNV-1a, then mixed
    u64 h = 0xcbf29ce484222325ULL;
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return mix(h);
}

// Incompressible: already-compressed textures and audio. Compressible: binary tables of records with a few
// varying fields, and text from a small vocabulary.
enum class Kind { Random, Records, Text };

// The bytes one gen_unit call produces; fill cuts any byte range into these units, so each unit
// must depend only on its index. The final return covers values outside the enum.
constexpr std::size_t unit_size(Kind kind) {
    switch (kind) {
        case Kind::Random: return 8;
        case Kind::Records: return 64;
        case Kind::Text: return 4096;
    }
    return 8;
}

constexpr std::array<std::string_view, 32> kWords = {
    "actor",  "bound", "cast", "damage", "emit", "fade",  "grid",   "health", "index", "joint", "key",
    "light",  "mesh",  "node", "offset", "path", "quest", "radius", "scale",  "tick",  "uv",    "vertex",
    "weight", "xform", "yaw",  "zone",   "true", "false", "=",      "{",      "}",     "spawn"};

constexpr std::array<std::string_view, 16> kNames = {"Rock_Large_01", "Tree_Pine_03", "Grass_Tuft_A", "Lamp_Street",
                                                     "Crate_Wood",    "Barrel_Iron",  "Fence_Post",   "Door_Oak",
                                                     "Wall_Brick",    "Roof_Slate",   "Cliff_Edge",   "Water_Flat",
                                                     "Banner_Red",    "Cart_Broken",  "Torch_Wall",   "Bridge_Rope"};

// Writes exactly unit_size(kind) bytes for one unit, computed from seed and index only.
void gen_unit(Kind kind, u64 seed, u64 index, unsigned char* out) {
    switch (kind) {
        case Kind::Random: {
            u64 v = mix2(seed, index);
            std::memcpy(out, &v, 8);
            return;
        }
        case Kind::Records: {
            // id, type, four quantised coordinates, a name from a short table, flags, zero padding: about 9 bytes
            // of entropy in 64, as a level or shader table has.
            u64 r = mix2(seed, index);
            std::memset(out, 0, 64);
            auto id = static_cast<std::uint32_t>(index);
            std::memcpy(out, &id, 4);
            // Bits of r do not overlap: 0–3 give the type, 4–43 the four 10-bit coordinates, 44–47
            // the name and 48–63 the two trailing bytes. Bytes 5–7, 50–63 and the name's unused
            // tail stay zero.
            out[4] = static_cast<unsigned char>(r & 15);
            for (int i = 0; i < 4; ++i) {
                // Each coordinate is 0..1023 divided by 8, so it lies between 0 and 127.875 in
                // steps of 0.125.
                float f = static_cast<float>((r >> (4 + 10 * i)) & 1023) / 8.0F;
                std::memcpy(out + 8 + 4 * i, &f, 4);
            }
            std::string_view name = kNames[(r >> 44) & 15];
            std::memcpy(out + 24, name.data(), std::min<std::size_t>(name.size(), 24));
            out[48] = static_cast<unsigned char>(r >> 48);
            out[49] = static_cast<unsigned char>(r >> 56);
            return;
        }
        case Kind::Text: {
            u64 state = mix2(seed, index);
            std::size_t at = 0;
            int column = 0;
            while (at < 4096) {
                state = mix(state);
                // The low 5 bits pick one of 32 words. When bits 5–7 are all zero (one case in
                // eight), a number 0..4095 from bits 8–19 replaces the word; at most four digits,
                // so digits has room.
                std::string_view word = kWords[state & 31];
                bool number = ((state >> 5) & 7) == 0;
                char digits[8];
                if (number) {
                    int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>((state >> 8) & 4095));
                    word = std::string_view(digits, static_cast<std::size_t>(n));
                }
                for (char c : word) {
                    // A word may be cut at the unit's end; the next unit starts over from its own
                    // seed, so text is not continuous across units.
                    if (at == 4096) break;
                    out[at++] = static_cast<unsigned char>(c);
                }
                column += static_cast<int>(word.size()) + 1;
                // column counts each word plus its separator. Once past 60 the separator is a
                // newline and the count restarts: nine 6-letter words reach 63, so the ninth ends
                // the line. No separator is written once the unit is full.
                if (at < 4096) out[at++] = column > 60 ? '\n' : ' ';
                if (column > 60) column = 0;
            }
            return;
        }
    }
}

// Bytes [pos, pos + out.size()) of the endless stream (kind, seed).
void fill(Kind kind, u64 seed, u64 pos, std::span<unsigned char> out) {
    const std::size_t unit = unit_size(kind);
    // 4096 is the largest unit size, so scratch can hold any unit.
    std::array<unsigned char, 4096> scratch{};
    std::size_t done = 0;
    // Each pass covers the rest of one unit. Records (64-byte units), pos 100, 50 bytes: pass one
    // takes 28 bytes of unit 1 from byte 36 via scratch, and pass two takes the first 22 bytes of
    // unit 2, also via scratch. Only whole aligned units go straight into out.
    while (done < out.size()) {
        u64 at = pos + done;
        u64 index = at / unit;
        std::size_t skip = at % unit;
        std::size_t take = std::min(unit - skip, out.size() - done);
        if (skip == 0 && take == unit) {
            gen_unit(kind, seed, index, out.data() + done);
        } else {
            gen_unit(kind, seed, index, scratch.data());
            std::memcpy(out.data() + done, scratch.data() + skip, take);
        }
        done += take;
    }
}

// A slice of one endless stream; a file's content is its segments laid end to end.
struct Segment {
    Kind kind;
    u64 seed;
    u64 from;    // position in the source stream
    u64 length;  // bytes taken
};

// A file to write, as a path under the tree root, its segments and whether it is made executable.
struct FileSpec {
    std::string path;
    std::vector<Segment> segments;
    bool executable = false;

    u64 size() const {
        u64 s = 0;
        for (const auto& seg : segments) s += seg.length;
        return s;
    }
};

// A fresh one-segment file whose stream is seeded by its path, so each path gets its own content.
FileSpec whole(std::string path, Kind kind, u64 size) {
    return FileSpec{path, {Segment{kind, seed_of(path), 0, size}}, false};
}

// The bytes [at, at + length) of the file replaced by a fresh source of the same length.
void overwrite(FileSpec& file, u64 at, u64 length, Kind kind, u64 seed) {
    // Expects the file to still be one segment from offset 0 and at + length not past its end; at
    // throws when there are no segments. The outer pieces keep the original stream at their
    // original offsets, so those bytes match v1.
    Segment base = file.segments.at(0);
    file.segments = {Segment{base.kind, base.seed, 0, at}, Segment{kind, seed, 0, length},
                     Segment{base.kind, base.seed, at + length, base.length - at - length}};
}

void insert(FileSpec& file, u64 at, u64 length, u64 seed) {
    // Unlike overwrite, the file grows by length, and the third piece resumes the original stream
    // at position at. Every original byte after the insertion point reappears shifted by length.
    // Inserted bytes are always Random.
    Segment base = file.segments.at(0);
    file.segments = {Segment{base.kind, base.seed, 0, at}, Segment{Kind::Random, seed, 0, length},
                     Segment{base.kind, base.seed, at, base.length - at}};
}

// The top 53 bits of r, which a double holds exactly, scaled to a fraction below 1.
double uniform(u64 r) { return static_cast<double>(r >> 11) / 9007199254740992.0; }

// Spreads values evenly on a log scale: with lo 100 and hi 65536, uniform 0 gives 100, 0.5 about
// 2560, and values near 1 approach 65536; the cast truncates.
u64 log_uniform(u64 r, double lo, double hi) {
    return static_cast<u64>(std::exp(std::log(lo) + uniform(r) * (std::log(hi) - std::log(lo))));
}

// The fixture's size: scale multiplies the large files, and there are areas × subs ×
// filesPerFolder small files.
struct Shape {
    double scale;  // of the large files
    int areas;
    int subs;
    int filesPerFolder;
};

// Numbers are zero-padded to two digits, so area 3, sub 7 gives Content/Area03/S07.
std::string folder_name(int area, int sub) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Content/Area%02d/S%02d", area, sub);
    return buf;
}

std::vector<FileSpec> build_v1(const Shape& shape) {
    auto big = [&](double mib, std::string_view path) {
        // Nominal MiB times scale, plus 0..4092 bytes taken from the path so sizes are not round;
        // 160 at scale 1 gives 167772160 plus that remainder.
        return static_cast<u64>(mib * static_cast<double>(kMiB) * shape.scale) + seed_of(path) % 4093;
    };
    std::vector<FileSpec> files;
    for (auto [name, mib] : std::initializer_list<std::pair<const char*, double>>{{"Paks/Halcyra-0.pak", 160},
                                                                                  {"Paks/Halcyra-1.pak", 128},
                                                                                  {"Paks/Halcyra-2.pak", 96},
                                                                                  {"Paks/Halcyra-3.pak", 64}}) {
        files.push_back(whole(name, Kind::Random, big(mib, name)));
    }
    for (auto [name, mib, kind] :
         std::initializer_list<std::tuple<const char*, double, Kind>>{{"Binaries/Halcyra", 48, Kind::Records},
                                                                      {"Binaries/libengine.so", 64, Kind::Records},
                                                                      {"Data/shaders.cache", 64, Kind::Records},
                                                                      {"Data/world.db", 80, Kind::Records},
                                                                      {"Data/localization.db", 64, Kind::Text}}) {
        files.push_back(whole(name, kind, big(mib, name)));
    }
    // Index 4 is the first file of the second list, the only one marked executable.
    files[4].executable = true;
    static constexpr std::array<const char*, 3> kExt = {".ubulk", ".uasset", ".ini"};
    for (int area = 0; area < shape.areas; ++area) {
        for (int sub = 0; sub < shape.subs; ++sub) {
            std::string folder = folder_name(area, sub);
            for (int n = 0; n < shape.filesPerFolder; ++n) {
                // A small file's kind and size depend only on its folder and its position n, so
                // every run picks the same ones.
                u64 r = mix2(seed_of(folder), static_cast<u64>(n));
                u64 pick = mix(r) % 10;  // 40% incompressible, 30% records, 30% text
                int kindIndex = pick < 4 ? 0 : (pick < 7 ? 1 : 2);
                // 95 files in 100 are 100 B to 64 KiB, the rest 64 KiB up to 1048575 B, both
                // spread log-uniformly.
                u64 size = (mix(r + 1) % 100) < 95 ? log_uniform(mix(r + 2), 100, 65536)
                                                   : log_uniform(mix(r + 2), 65536, 1048575);
                char name[64];
                // The extension follows the kind index (.ubulk random, .uasset records, .ini
                // text). The same index is cast straight to Kind, which relies on the enum order.
                std::snprintf(name, sizeof name, "/asset_%03d%s", n, kExt[static_cast<std::size_t>(kindIndex)]);
                files.push_back(whole(folder + name, static_cast<Kind>(kindIndex), size));
            }
        }
    }
    return files;
}

// A few MiB overwritten inside one pak, 100 bytes inserted near the start of another, the tail of one blob
// replaced, one folder of small files deleted, one new 32 MiB pak.
std::vector<FileSpec> build_v2(std::vector<FileSpec> files, const Shape& shape) {
    // The small shape uses 1 MiB update regions and deletes sub S02, which exists among its five
    // subs, instead of S07.
    const bool small = shape.scale < 1;
    // Looks a file up by exact path; every path named below is created by build_v1.
    auto find = [&](std::string_view path) -> FileSpec& {
        return *std::find_if(files.begin(), files.end(), [&](const FileSpec& f) { return f.path == path; });
    };
    FileSpec& pak0 = find("Paks/Halcyra-0.pak");
    // The new region starts at 45% of the pak and replaces the same number of bytes, so the size
    // is unchanged.
    overwrite(pak0, pak0.size() * 45 / 100, (small ? 1 : 4) * kMiB, Kind::Random, seed_of("v2 overwrite"));
    insert(find("Paks/Halcyra-1.pak"), 12345, 100, seed_of("v2 insert"));
    FileSpec& world = find("Data/world.db");
    u64 tail = (small ? 1 : 8) * kMiB;
    // The last tail bytes become a fresh records stream, keeping the file size.
    overwrite(world, world.size() - tail, tail, Kind::Records, seed_of("v2 tail"));
    std::string gone = folder_name(3, small ? 2 : 7) + "/";
    // Drops every file of that folder; the trailing slash limits the match to paths inside it.
    std::erase_if(files, [&](const FileSpec& f) { return f.path.starts_with(gone); });
    auto newPak = static_cast<u64>(32.0 * static_cast<double>(kMiB) * shape.scale);
    files.push_back(whole("Paks/Halcyra-4.pak", Kind::Random, newPak));
    return files;
}

std::string write_file(const fs::path& root, const FileSpec& file, std::vector<unsigned char>& buffer) {
    fs::path target = root / file.path;
    std::error_code ec;
    // Parents are created per file because workers take files in size order, not folder by folder.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return "could not create " + target.parent_path().string() + ": " + ec.message();
    // O_TRUNC empties any existing file; the process umask further narrows the mode.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file.executable ? 0755 : 0644);
    if (fd < 0) return "could not create " + target.string() + ": " + hy::core::IoFailure::os(errno).text;
    std::string failure;
    for (const Segment& seg : file.segments) {
        for (u64 done = 0; done < seg.length && failure.empty();) {
            // Each segment goes out in buffer-sized pieces (1 MiB from write_tree), each filled
            // and then written.
            std::size_t n = static_cast<std::size_t>(std::min<u64>(buffer.size(), seg.length - done));
            fill(seg.kind, seg.seed, seg.from + done, std::span(buffer.data(), n));
            // write may take fewer bytes than asked, so the loop resumes at off, and a call
            // interrupted by a signal is retried.
            for (std::size_t off = 0; off < n;) {
                ssize_t w = ::write(fd, buffer.data() + off, n - off);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    failure = "could not write " + target.string() + ": " + hy::core::IoFailure::os(errno).text;
                    break;
                }
                off += static_cast<std::size_t>(w);
            }
            done += n;
        }
    }
    // A fixed time, so that tools that record times (casync) see the same tree on every run.
    const timespec times[2] = {{1767225600, 0}, {1767225600, 0}};
    // Set through the descriptor after the last write, since any later write would change the
    // modification time again.
    if (failure.empty() && ::futimens(fd, times) != 0) failure = "could not set the time of " + target.string();
    ::close(fd);
    return failure;
}

std::string write_tree(const fs::path& root, const std::vector<FileSpec>& files, unsigned threads) {
    std::error_code ec;
    // The old tree is removed first so files absent from this version do not remain.
    fs::remove_all(root, ec);
    fs::create_directories(root, ec);
    if (ec) return "could not create " + root.string() + ": " + ec.message();
    // Largest first, so the big files do not all end up on one thread at the end.
    std::vector<const FileSpec*> order;
    for (const auto& f : files) order.push_back(&f);
    // stable_sort keeps files of equal size in list order, so the order is the same on every run.
    std::stable_sort(order.begin(), order.end(),
                     [](const FileSpec* a, const FileSpec* b) { return a->size() > b->size(); });
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::string failure;
    std::vector<std::jthread> pool;
    // At least one worker runs even when threads is 0.
    for (unsigned t = 0; t < std::max(threads, 1U); ++t) {
        pool.emplace_back([&] {
            std::vector<unsigned char> buffer(kMiB);
            // Each worker claims the next index from the shared counter, so each file is taken by
            // exactly one worker.
            for (std::size_t i; (i = next.fetch_add(1)) < order.size();) {
                std::string f = write_file(root, *order[i], buffer);
                if (!f.empty()) {
                    std::lock_guard lock(failureLock);
                    // Only the first failure is kept. The failing worker stops, while the others
                    // go on until the list runs out.
                    if (failure.empty()) failure = f;
                    return;
                }
            }
        });
    }
    // Destroying the jthreads joins them, so every worker has finished before failure is read.
    pool.clear();
    if (!failure.empty()) return failure;
    // Folder times last, deepest first, since creating the files moved them.
    std::vector<fs::path> dirs;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory()) dirs.push_back(it->path());
    }
    dirs.push_back(root);
    // Ordering by number of path components puts deeper folders first and the root, with the
    // fewest, last.
    std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    const timespec times[2] = {{1767225600, 0}, {1767225600, 0}};
    for (const auto& d : dirs) ::utimensat(AT_FDCWD, d.c_str(), times, 0);
    return {};
}

}  // namespace

std::string make_fixture(const FixtureOptions& options) {
    // Small: 6 × 5 × 40 = 1200 small files and large files at a tenth of their size. Full: 20 × 15
    // × 40 = 12000 small files.
    const Shape shape = options.small ? Shape{0.1, 6, 5, 40} : Shape{1.0, 20, 15, 40};
    std::vector<FileSpec> v1 = build_v1(shape);
    // v1 is passed by value, so build_v2 edits a copy and v1 stays as built.
    std::vector<FileSpec> v2 = build_v2(v1, shape);
    // v2 is written only when v1 was written without failure.
    if (std::string f = write_tree(options.out / "v1", v1, options.threads); !f.empty()) return f;
    return write_tree(options.out / "v2", v2, options.threads);
}

}  // namespace hybench
