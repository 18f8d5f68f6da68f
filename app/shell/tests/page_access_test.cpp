// The page's grants, the drag-region walk and the bridge's messages.
#include <gtest/gtest.h>

#include "hy/shell/page_access.hpp"

namespace hy::shell {
namespace {

TEST(GrantTest, TheBuiltInPageCallsTheLauncherAndOnlyTheGrantedShellCommands) {
    using Kind = Grant::Kind;
    struct Case {
        std::string_view origin, window, command;
        Kind kind;
    };
    const Case cases[] = {
        {"app://localhost", "main", "boot", Kind::Launcher},
        {"app://localhost", "main", "no_such_command", Kind::Launcher},  // the dispatcher says "not found"
        {"app://localhost", "main", "shell:event.listen", Kind::Shell},
        {"app://localhost", "main", "shell:event.unlisten", Kind::Shell},
        {"app://localhost", "main", "shell:window.start_drag", Kind::Shell},
        {"app://localhost", "main", "shell:window.toggle_maximize", Kind::Shell},
        {"app://localhost", "main", "shell:window.drag_press", Kind::Shell},
        {"app://localhost", "main", "shell:window.is_maximized", Kind::Shell},
        {"app://localhost", "main", "shell:dialog.open", Kind::Refused},
        {"app://localhost", "main", "shell:opener.open_url", Kind::Refused},
        {"app://localhost", "main", "shell:process.exit", Kind::Refused},
        {"app://localhost", "main", "shell:updater.check", Kind::Refused},
        {"app://localhost", "main", "shell:window.set_size", Kind::Refused},
        {"app://localhost", "main", "shell:window.close", Kind::Refused},
        {"app://localhost", "main", "shell:", Kind::Refused},
        {"app://localhost", "other", "boot", Kind::Refused},
        {"https://example.com", "main", "boot", Kind::Refused},
        {"app://localhost.evil", "main", "shell:event.listen", Kind::Refused},
        {"", "main", "boot", Kind::Refused},
    };
    for (auto& c : cases) {
        auto grant = decide_grant(c.origin, c.window, c.command);
        EXPECT_EQ(grant.kind, c.kind) << c.origin << " " << c.window << " " << c.command;
        EXPECT_EQ(grant.refusal.empty(), c.kind != Kind::Refused) << c.command;
    }
    EXPECT_EQ(decide_grant("app://localhost", "main", "shell:dialog.open").refusal,
              "The page may not use shell:dialog.open.");
}

TEST(DragRegionTest, TheWalkFollowsTheMarkerRules) {
    const DragElement none{}, clickable{std::nullopt, true}, marked{""}, marked_true{"true"}, off{"false"},
        deep{"deep"}, marked_button{"", true}, odd{"sideways"};
    struct Case {
        std::string_view name;
        std::vector<DragElement> path;  // pressed element first
        bool drags;
    };
    const Case cases[] = {
        {"the bare title bar", {marked, none, none}, true},
        {"marked with true", {marked_true, none}, true},
        {"a plain child of the title bar", {none, marked, none}, false},
        {"a button in the title bar", {clickable, marked}, false},
        {"a marked child of the title bar", {marked, marked}, true},
        {"a marked button", {marked_button, marked}, true},
        {"inside a deep region", {none, none, deep, marked}, true},
        {"a button inside a deep region", {clickable, deep}, false},
        {"false stops the walk", {none, off, deep}, false},
        {"false on the pressed element", {off, marked}, false},
        {"no marker anywhere", {none, none}, false},
        {"an unknown value", {odd, none}, false},
        {"an unknown value below deep", {odd, deep}, true},
        {"empty path", {}, false},
    };
    for (auto& c : cases) EXPECT_EQ(drag_region_hit(c.path), c.drags) << c.name;
}

TEST(BridgeMessageTest, CallsAreReadStrictly) {
    auto call = parse_bridge_message(R"({"cmd":"start_job","args":{"channel":"live","kind":"install"}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "start_job");
    EXPECT_EQ(call->args_json, R"({"channel":"live","kind":"install"})");
    EXPECT_EQ(parse_bridge_message(R"({"cmd":"boot"})")->args_json, "{}");
    EXPECT_EQ(parse_bridge_message(R"({"cmd":"boot","args":null})")->args_json, "{}");
    EXPECT_EQ(parse_bridge_message(R"({"cmd":"x","args":[1]})").error(),
              "invalid args for command `x`: the arguments must be one object");
    for (std::string_view bad : {"", "[]", "{}", R"({"cmd":5})", "{\"cmd\":\"a\"", "null"})
        EXPECT_FALSE(parse_bridge_message(bad)) << bad;

    auto press = parse_drag_press(R"({"path":[{"marker":"","clickable":false},{"marker":null,"clickable":true}],
                                      "count":2})");
    ASSERT_TRUE(press);
    ASSERT_EQ(press->path.size(), 2u);
    EXPECT_EQ(press->path[0].marker, "");
    EXPECT_FALSE(press->path[1].marker);
    EXPECT_TRUE(press->path[1].clickable);
    EXPECT_EQ(press->count, 2);
    EXPECT_FALSE(parse_drag_press(R"({"count":1})"));
}

}  // namespace
}  // namespace hy::shell
