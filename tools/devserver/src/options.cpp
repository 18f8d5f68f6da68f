/*
 * Turns the program's arguments into a CommandLine in one pass. Three flags stand alone, each
 * option in kValueOptions consumes the next argument, and a repeated value option overwrites the
 * earlier value. Required options are checked only after the whole line is read.
 */
#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>

namespace hy::devserver {
namespace {

// The whole text as a number from `low` to `high`, or none.
std::optional<int> number_in(const std::string& text, int low, int high) {
    int n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars takes no leading '+' or space. "80x" leaves text unparsed, and "70000" against a
    // high of 65535 is out of range, so both give none.
    if (error != std::errc() || end != text.data() + text.size() || n < low || n > high) return std::nullopt;
    return n;
}

// The options that take a value; every other option stands alone.
constexpr std::string_view kValueOptions[] = {"--store",  "--port", "--peer-wait", "--auto-approve", "--publish-update",
                                              "--target", "--arch", "--version",   "--notes"};

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    bool has_store = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Asking for the usage needs nothing else on the line.
        if (arg == "--help") {
            // --help returns before the --store check, but an unknown option earlier on the line
            // is reported first.
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (arg == "--faults") {
            line.server.faults = true;
            continue;
        }
        if (arg == "--print-update-key") {
            // --publish-update and --print-update-key both set the action, so whichever comes last
            // wins.
            line.action = CommandLine::Action::PrintUpdateKey;
            continue;
        }
        // The option is known before its value is looked for: a mistyped one last on the line is named as unknown.
        if (std::ranges::find(kValueOptions, arg) == std::ranges::end(kValueOptions))
            return std::unexpected("Unknown option " + arg + ".");
        if (i + 1 >= args.size()) return std::unexpected(arg + " needs a value.");
        // The next argument is taken as the value even when it looks like an option: "--store
        // --faults" sets the store to a directory named --faults.
        const std::string& v = args[++i];
        if (arg == "--store") {
            line.server.store = v;
            has_store = true;
        } else if (arg == "--port") {
            const auto port = number_in(v, 0, 65535);
            if (!port) return std::unexpected("--port needs a number from 0 to 65535.");
            // Port 0 passes, and means any free port.
            line.server.port = *port;
        } else if (arg == "--peer-wait") {
            const auto ms = number_in(v, 1, 3600000);
            if (!ms) return std::unexpected("--peer-wait needs a number of milliseconds from 1 to 3600000.");
            line.server.peers = peer_limits(std::chrono::milliseconds(*ms));
        } else if (arg == "--auto-approve") {
            line.server.autoApprove = v;
        } else if (arg == "--publish-update") {
            line.action = CommandLine::Action::PublishUpdate;
            line.release.package = v;
        } else if (arg == "--target") {
            line.release.target = v;
        } else if (arg == "--arch") {
            line.release.arch = v;
        } else if (arg == "--version") {
            line.release.version = v;
        } else if (arg == "--notes") {
            line.release.notes = v;
        }
    }
    // Every action but Help needs --store, even printing the key. For a publish, --notes is
    // optional, and an empty --target value counts as missing.
    if (!has_store) return std::unexpected("--store is required.");
    if (line.action == CommandLine::Action::PublishUpdate &&
        (line.release.target.empty() || line.release.arch.empty() || line.release.version.empty())) {
        return std::unexpected("--publish-update needs --target, --arch and --version.");
    }
    return line;
}

}  // namespace hy::devserver
