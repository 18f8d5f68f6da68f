/*
 * Decides what to do with a navigation. A link click with button 1 that asks for a new window or
 * has ctrl or shift held, with neither alt nor meta, opens outside when its scheme is http, https,
 * mailto or tel. Any other new-window request, or any navigation that leaves the page origin, is
 * refused. Everything else is followed.
 */
#include "hy/shell/link_policy.hpp"

#include <array>

#include "hy/context/config.hpp"
#include "hy/core/validate.hpp"

namespace hy::shell {

namespace {

bool outside_scheme(std::string_view scheme) {
    static constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "mailto", "tel"};
    const std::string lower = hy::core::lowercase_ascii(scheme);
    for (auto known : kSchemes)
        if (lower == known) return true;
    return false;
}

}  // namespace

LinkDecision decide_link(const LinkNavigation& navigation) {
    const bool opens_aside = navigation.new_window || navigation.ctrl || navigation.shift;
    if (navigation.link_click && navigation.mouse_button == 1 && opens_aside && !navigation.alt && !navigation.meta &&
        outside_scheme(navigation.scheme))
        return LinkDecision::OpenOutside;
    if (navigation.new_window || navigation.origin != context::kPageOrigin) return LinkDecision::Refuse;
    return LinkDecision::Follow;
}

}  // namespace hy::shell
