// Where a navigation of the page goes: the system's handler, the web view, or nowhere.
#include <gtest/gtest.h>

#include "hy/shell/link_policy.hpp"

namespace hy::shell {
namespace {

enum Mod : unsigned { None = 0, Ctrl = 1, Shift = 2, Alt = 4, Meta = 8 };

struct Case {
    const char* what;
    bool new_window;
    bool link_click;
    unsigned button;
    unsigned mods;
    std::string_view scheme, origin;
    LinkDecision expected;
};

LinkNavigation navigation(const Case& c) {
    return {.new_window = c.new_window,
            .link_click = c.link_click,
            .mouse_button = c.button,
            .ctrl = (c.mods & Ctrl) != 0,
            .shift = (c.mods & Shift) != 0,
            .alt = (c.mods & Alt) != 0,
            .meta = (c.mods & Meta) != 0,
            .scheme = c.scheme,
            .origin = c.origin};
}

TEST(LinkPolicyTest, OutsideLinksOpenedAsideGoToTheSystemAndNothingElseLeavesThePage) {
    using enum LinkDecision;
    constexpr bool kNewWindow = true, kNavigation = false, kClick = true, kScript = false;
    const Case cases[] = {
        // Opened aside: a target=_blank link, or any link with Ctrl or Shift.
        {"_blank https", kNewWindow, kClick, 1, None, "https", "https://example.com", OpenOutside},
        {"_blank http", kNewWindow, kClick, 1, None, "http", "http://example.com:8080", OpenOutside},
        {"_blank mailto", kNewWindow, kClick, 1, None, "mailto", "", OpenOutside},
        {"_blank tel", kNewWindow, kClick, 1, None, "tel", "", OpenOutside},
        {"_blank upper-case scheme", kNewWindow, kClick, 1, None, "HTTPS", "https://example.com", OpenOutside},
        {"Ctrl on a plain link", kNavigation, kClick, 1, Ctrl, "https", "https://example.com", OpenOutside},
        {"Shift on a plain link", kNavigation, kClick, 1, Shift, "https", "https://example.com", OpenOutside},
        {"Ctrl and Shift on _blank", kNewWindow, kClick, 1, Ctrl | Shift, "https", "https://example.com", OpenOutside},
        // Alt and Meta belong to the desktop: never the system's handler, whatever else is held.
        {"Alt on _blank", kNewWindow, kClick, 1, Alt, "https", "https://example.com", Refuse},
        {"Meta on _blank", kNewWindow, kClick, 1, Meta, "https", "https://example.com", Refuse},
        {"Ctrl+Alt on a plain link", kNavigation, kClick, 1, Ctrl | Alt, "https", "https://example.com", Refuse},
        {"Shift+Meta on a plain link", kNavigation, kClick, 1, Shift | Meta, "https", "https://example.com", Refuse},
        {"Alt on a plain link", kNavigation, kClick, 1, Alt, "https", "https://example.com", Refuse},
        // Only the primary button, only a click on a link, only these schemes.
        {"middle button on _blank", kNewWindow, kClick, 2, None, "https", "https://example.com", Refuse},
        {"secondary button with Ctrl", kNavigation, kClick, 3, Ctrl, "https", "https://example.com", Refuse},
        {"window.open from a script", kNewWindow, kScript, 0, None, "https", "https://example.com", Refuse},
        {"script navigation with Ctrl", kNavigation, kScript, 1, Ctrl, "https", "https://example.com", Refuse},
        {"_blank file", kNewWindow, kClick, 1, None, "file", "", Refuse},
        {"_blank javascript", kNewWindow, kClick, 1, None, "javascript", "", Refuse},
        {"_blank data", kNewWindow, kClick, 1, None, "data", "", Refuse},
        {"Ctrl on a file link", kNavigation, kClick, 1, Ctrl, "file", "", Refuse},
        // A plain click on an outside link stays in the page: neither followed nor opened.
        {"plain outside link", kNavigation, kClick, 1, None, "https", "https://example.com", Refuse},
        // The built-in origin is followed, never in a new window.
        {"plain built-in link", kNavigation, kClick, 1, None, "app", "app://localhost", Follow},
        {"first load", kNavigation, kScript, 0, None, "app", "app://localhost", Follow},
        {"Alt on a built-in link", kNavigation, kClick, 1, Alt, "app", "app://localhost", Follow},
        {"_blank built-in link", kNewWindow, kClick, 1, None, "app", "app://localhost", Refuse},
        {"Ctrl on a built-in link", kNavigation, kClick, 1, Ctrl, "app", "app://localhost", Follow},
        {"look-alike host", kNavigation, kClick, 1, None, "app", "app://localhost.evil", Refuse},
        {"other port", kNavigation, kClick, 1, None, "app", "app://localhost:1", Refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_link(navigation(c)), c.expected) << c.what;
}

}  // namespace
}  // namespace hy::shell
