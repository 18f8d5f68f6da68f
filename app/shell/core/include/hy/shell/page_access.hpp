// What the page may ask of the shell, and how a press in the page becomes a window drag.
//
// The bridge carries two kinds of calls: the launcher's own commands (plain names such as "boot"), which the
// built-in page may always make, and the shell's commands, whose names begin with "shell:". Of these the page is
// granted only listening to events, moving or maximising its window from a drag region and asking whether it is
// maximised; dialogs, the opener,
// the process, the updater and every other window change are the back end's alone. A page that is not served from
// the built-in origin, or a window other than "main", gets nothing.
//
// Threads: pure functions; any thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hy::shell {

inline constexpr std::string_view kShellCommandPrefix = "shell:";
inline constexpr std::string_view kListenCommand = "shell:event.listen";
inline constexpr std::string_view kUnlistenCommand = "shell:event.unlisten";
inline constexpr std::string_view kStartDragCommand = "shell:window.start_drag";
inline constexpr std::string_view kToggleMaximizeCommand = "shell:window.toggle_maximize";
// Answers whether the window is maximised (true or false): the title bar's maximise button shows restore then.
inline constexpr std::string_view kIsMaximizedCommand = "shell:window.is_maximized";
// A left press on the page: the drag-region walk decides whether it drags or maximises.
inline constexpr std::string_view kDragPressCommand = "shell:window.drag_press";

struct Grant {
    enum class Kind { Launcher, Shell, Refused };
    Kind kind = Kind::Refused;
    std::string refusal;  // the rejection text when refused
};

Grant decide_grant(std::string_view page_origin, std::string_view window_label, std::string_view command);

// One element on the way from the pressed element (first) to the document's root: its drag-region marker value
// (none when it has no marker attribute) and whether it is clickable (links, buttons, form fields, labels,
// summaries, editable elements, a tab index other than -1, or an interactive role).
struct DragElement {
    std::optional<std::string> marker;
    bool clickable = false;
};

// Whether a left press on path[0] drags the window.
bool drag_region_hit(std::span<const DragElement> path);

// One call of the page's bridge script: {"cmd": name, "args": object or absent}. A call whose arrays and objects
// open inside one another more than `kMaxBridgeNesting` levels deep (the call's own object counts as one) is
// refused before anything reads it: every reader and writer of JSON after this one may recurse.
inline constexpr std::size_t kMaxBridgeNesting = 64;
struct BridgeMessage {
    std::string command;
    std::string args_json;  // compact JSON text of one object, "{}" when absent
};
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view json);

// The drag press's arguments: {"path": [{"marker": text or null, "clickable": bool}…], "count": clicks}.
struct DragPress {
    std::vector<DragElement> path;
    int count = 1;
};
std::expected<DragPress, std::string> parse_drag_press(std::string_view args_json);

// Whether a press on a drag region maximises or restores the window: the second press of each pair does. The
// count goes on rising while presses follow one another closely, so a double press that restores soon after one
// that maximised arrives as the third and fourth; an odd press is the start of a move, as a first one is.
constexpr bool press_toggles_maximize(int count) { return count >= 2 && count % 2 == 0; }

}  // namespace hy::shell
