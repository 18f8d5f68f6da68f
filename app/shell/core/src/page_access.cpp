/*
 * Guards calls from the page to the native side. decide_grant sorts each command into refused,
 * passed to the launcher, or one of the shell's own granted commands. parse_bridge_message bounds
 * a raw message's nesting before it parses it, and hands back the command name with its arguments
 * as one JSON object text. parse_drag_press reads a press's element path and click count.
 * drag_region_hit then walks that path from its first entry, the pressed element, to decide
 * whether the press drags the window.
 */
#include "hy/shell/page_access.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "hy/context/config.hpp"

namespace hy::shell {

namespace {

constexpr std::array kGranted = {kListenCommand,         kUnlistenCommand,  kStartDragCommand,
                                 kToggleMaximizeCommand, kDragPressCommand, kIsMaximizedCommand};

// Whether arrays and objects open inside one another deeper than the bound anywhere in the text. Brackets inside
// strings do not count. The text need not be valid JSON: the parser judges that afterwards, once it is known
// that no reader or writer of the message can run out of stack on it.
bool nested_deeper_than(std::string_view json, std::size_t bound) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string and an escaped bracket is not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > bound) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Closers with no opener are ignored rather than taking the depth below zero; e.g.
            // "]]{" reaches depth 1 and no more.
            --depth;
        }
    }
    return false;
}

}  // namespace

Grant decide_grant(std::string_view page_origin, std::string_view window_label, std::string_view command) {
    // The origin and window are checked before the command, so a call from anywhere else is
    // refused whatever it names.
    if (page_origin != context::kPageOrigin || window_label != context::kMainWindow.label)
        return {Grant::Kind::Refused, "This page may not call the launcher."};
    // Only names with the shell prefix are checked against kGranted; all others go to the
    // launcher, and a prefixed name missing from kGranted is refused.
    if (!command.starts_with(kShellCommandPrefix)) return {Grant::Kind::Launcher, {}};
    for (auto granted : kGranted)
        if (command == granted) return {Grant::Kind::Shell, {}};
    return {Grant::Kind::Refused, "The page may not use " + std::string(command) + "."};
}

bool drag_region_hit(std::span<const DragElement> path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const DragElement& element = path[i];
        // An unmarked clickable element between the press and any marker blocks the drag, so
        // controls inside a drag region keep their clicks.
        if (!element.marker) {
            if (element.clickable) return false;
            continue;
        }
        const std::string& value = *element.marker;
        // The first "false" or "deep" marker met decides; "deep" drags presses on any element
        // below it, and other marker values are passed over.
        if (value == "false") return false;
        if (value == "deep") return true;
        // An empty or "true" marker drags only a press on the marked element itself; its children keep their
        // presses unless they are marked too.
        if ((value.empty() || value == "true") && i == 0) return true;
    }
    return false;
}

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view json) {
    if (nested_deeper_than(json, kMaxBridgeNesting))
        return std::unexpected("The launcher received a call nested more than " + std::to_string(kMaxBridgeNesting) +
                               " levels deep.");
    // With exceptions off, bad text gives a discarded value, which is not an object, so malformed
    // input fails at the next check.
    auto message = nlohmann::json::parse(json, nullptr, false);
    if (!message.is_object()) return std::unexpected(std::string("The launcher received a malformed call."));
    auto command = message.find("cmd");
    if (command == message.end() || !command->is_string())
        return std::unexpected(std::string("The launcher received a call without a command name."));
    auto args = message.find("args");
    // A missing or null args becomes "{}", so callers always get object text; e.g. {"cmd":"x"}
    // yields args "{}".
    if (args != message.end() && !args->is_null() && !args->is_object())
        return std::unexpected("invalid args for command `" + command->get<std::string>() +
                               "`: the arguments must be one object");
    return BridgeMessage{command->get<std::string>(),
                         args == message.end() || args->is_null() ? std::string("{}") : args->dump()};
}

std::expected<DragPress, std::string> parse_drag_press(std::string_view args_json) {
    auto args = nlohmann::json::parse(args_json, nullptr, false);
    const std::string bad = "A drag press needs a path and a click count.";
    // A missing or non-array path, or any entry that is not an object, rejects the whole press. A
    // marker or clickable of the wrong type is only left unset, and a missing or non-integer count
    // keeps DragPress's default.
    if (!args.is_object() || !args.contains("path") || !args["path"].is_array()) return std::unexpected(bad);
    DragPress press;
    for (auto& element : args["path"]) {
        if (!element.is_object()) return std::unexpected(bad);
        DragElement entry;
        if (auto marker = element.find("marker"); marker != element.end() && marker->is_string())
            entry.marker = marker->get<std::string>();
        if (auto clickable = element.find("clickable"); clickable != element.end() && clickable->is_boolean())
            entry.clickable = clickable->get<bool>();
        press.path.push_back(std::move(entry));
    }
    if (auto count = args.find("count"); count != args.end() && count->is_number_integer())
        press.count = count->get<int>();
    return press;
}

}  // namespace hy::shell
