#include "options.hpp"

#include <charconv>
#include <chrono>

namespace hy::devserver {

std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    bool has_store = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> std::expected<std::string, std::string> {
            if (i + 1 >= args.size()) return std::unexpected(arg + " needs a value.");
            return args[++i];
        };
        std::expected<std::string, std::string> v;
        if (arg == "--faults") {
            line.server.faults = true;
            continue;
        }
        if (arg == "--print-update-key") {
            line.action = CommandLine::Action::PrintUpdateKey;
            continue;
        }
        v = value();
        if (!v) return std::unexpected(v.error());
        if (arg == "--store") {
            line.server.store = *v;
            has_store = true;
        } else if (arg == "--port") {
            int port = -1;
            const auto [end, error] = std::from_chars(v->data(), v->data() + v->size(), port);
            if (error != std::errc() || end != v->data() + v->size() || port < 0 || port > 65535) {
                return std::unexpected("--port needs a number from 0 to 65535.");
            }
            line.server.port = port;
        } else if (arg == "--peer-wait") {
            int ms = 0;
            const auto [end, error] = std::from_chars(v->data(), v->data() + v->size(), ms);
            if (error != std::errc() || end != v->data() + v->size() || ms < 1 || ms > 3600000) {
                return std::unexpected("--peer-wait needs a number of milliseconds from 1 to 3600000.");
            }
            line.server.peers = peer_limits(std::chrono::milliseconds(ms));
        } else if (arg == "--auto-approve") {
            line.server.autoApprove = *v;
        } else if (arg == "--publish-update") {
            line.action = CommandLine::Action::PublishUpdate;
            line.release.package = *v;
        } else if (arg == "--target") {
            line.release.target = *v;
        } else if (arg == "--arch") {
            line.release.arch = *v;
        } else if (arg == "--version") {
            line.release.version = *v;
        } else if (arg == "--notes") {
            line.release.notes = *v;
        } else {
            return std::unexpected("Unknown option " + arg + ".");
        }
    }
    if (!has_store) return std::unexpected("--store is required.");
    if (line.action == CommandLine::Action::PublishUpdate &&
        (line.release.target.empty() || line.release.arch.empty() || line.release.version.empty())) {
        return std::unexpected("--publish-update needs --target, --arch and --version.");
    }
    return line;
}

}  // namespace hy::devserver
