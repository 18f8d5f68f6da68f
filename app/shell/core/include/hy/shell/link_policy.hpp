// What happens to a navigation the page starts: a link to an outside web, mail or telephone address that the
// player opens aside goes to the system's own handler; the page itself never leaves the built-in origin and never
// opens a window of its own.
//
// "Opens aside" is a primary-button click on a link that asks for a new window (target "_blank"), or on any link
// with Ctrl or Shift held. A click with Alt or Meta held is the desktop's (Alt-drag moves windows, Meta belongs
// to the window manager), so it never reaches the system's handler.
//
// Threads: a pure function; any thread.
#pragma once

#include <string_view>

namespace hy::shell {

struct LinkNavigation {
    bool new_window = false;    // the page asks for a new window rather than navigating itself
    bool link_click = false;    // started by a click on a link (not by a script, a form or a reload)
    unsigned mouse_button = 0;  // 1 primary, 2 middle, 3 secondary; 0 when no button started it
    bool ctrl = false, shift = false, alt = false, meta = false;
    std::string_view scheme;  // the target's scheme, any letter case
    std::string_view origin;  // the target's "scheme://host[:port]", lower-case; empty when it has none
};

enum class LinkDecision {
    Follow,       // the web view goes there (the built-in origin only)
    OpenOutside,  // the address goes to the system's handler; the web view stays
    Refuse,       // nothing happens
};

LinkDecision decide_link(const LinkNavigation& navigation);

}  // namespace hy::shell
