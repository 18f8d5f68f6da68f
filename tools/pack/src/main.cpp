// hy-pack: publishes a folder as a build into a launcher-server store and prints the build's summary as one JSON
// line. Exit code 1 with a sentence on standard error for bad input.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hy/core/posix_file_system.hpp"
#include "hy/core/system.hpp"
#include "pack.hpp"

namespace {

constexpr const char* kUsage =
    "usage: hy-pack --store DIR --src FOLDER --id ID --version V --exe PATH [--channel C]\n"
    "               [--min N] [--avg N] [--max N] [--created-at TIME] [--notes TEXT] [--threads N] [--level N]\n"
    "       sizes in bytes, or with K or M (KiB, MiB); defaults 256K, 1M, 4M\n";

// Returns exit code 1 so that main can end with return fail(...).
int fail(const std::string& text) {
    std::fprintf(stderr, "hy-pack: %s\n", text.c_str());
    return 1;
}

// "65536", "64K" or "1M".
bool parse_size(const std::string& text, std::uint32_t& out) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars for an unsigned type accepts no sign or leading space, and a number too large for
    // 64 bits fails here.
    if (error != std::errc() || end == text.data()) return false;
    // The rest after the digits is the unit: for "64K", value is 64 and unit is "K", giving 65536.
    const std::string unit(end, text.data() + text.size());
    if (unit == "K" || unit == "k") {
        value *= 1024;
    } else if (unit == "M" || unit == "m") {
        value *= 1024 * 1024;
    } else if (!unit.empty()) {
        return false;
    }
    // The chunk fields are 32-bit: "4096M" is 4294967296, one more than UINT32_MAX, and is
    // refused. The order of min, avg and max is checked later, by check_params.
    if (value > UINT32_MAX) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

bool parse_int(const std::string& text, int& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Unlike parse_size, the whole text must be digits, so "4x" is refused.
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    hy::core::raise_open_file_limit();
    hy::pack::PackOptions o;
    bool has[3] = {false, false, false};  // store, src, id
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Every option takes a value, so an option given last with nothing after it fails here.
        if (i + 1 >= args.size()) return fail(arg + " needs a value.\n" + kUsage);
        const std::string& v = args[++i];
        int number = 0;
        if (arg == "--store") {
            o.store = v;
            has[0] = true;
        } else if (arg == "--src") {
            o.source = v;
            has[1] = true;
        } else if (arg == "--id") {
            o.id = v;
            has[2] = true;
        } else if (arg == "--version") {
            o.version = v;
        } else if (arg == "--exe") {
            o.exe = v;
        } else if (arg == "--channel") {
            o.channel = v;
        } else if (arg == "--created-at") {
            o.createdAt = v;
        } else if (arg == "--notes") {
            o.notes = v;
        } else if (arg == "--min" || arg == "--avg" || arg == "--max") {
            // Binds to the field the option names, so a single parse_size call fills min, avg or
            // max.
            std::uint32_t& size = arg == "--min" ? o.chunking.min : arg == "--avg" ? o.chunking.avg : o.chunking.max;
            if (!parse_size(v, size)) return fail(arg + " needs a size such as 65536, 64K or 1M.");
        } else if (arg == "--threads" && parse_int(v, number) && number >= 0) {
            o.threads = static_cast<unsigned>(number);
        } else if (arg == "--level" && parse_int(v, number) && number >= 1 && number <= 19) {
            o.level = number;
        } else {
            return fail("Unknown option or bad value: " + arg + " " + v + "\n" + kUsage);
        }
    }
    // Only the presence of these options is checked here. Whether the exe is among the files,
    // whether the id is valid and the chunk sizes are checked by pack_folder before the store
    // changes.
    if (!has[0] || !has[1] || !has[2] || o.exe.empty())
        return fail(std::string("--store, --src, --id and --exe are required.\n") + kUsage);

    auto result = hy::pack::pack_folder(o, hy::core::posix_file_system());
    if (!result) return fail(result.error());
    const nlohmann::json summary = {{"id", result->manifest.id},
                                    {"version", result->manifest.version},
                                    {"createdAt", result->manifest.createdAt},
                                    {"fileCount", result->manifest.files.size()},
                                    {"totalSize", result->totalSize},
                                    {"storedSize", result->storedSize},
                                    {"pieces", result->pieces},
                                    {"newPieces", result->newPieces},
                                    {"newBytes", result->newBytes}};
    // The summary goes to standard output as a single line, and errors go to standard error, so a
    // script can read one without the other.
    std::printf("%s\n", summary.dump().c_str());
    return 0;
}
