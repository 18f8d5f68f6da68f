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
        // A refusal text is present exactly when the kind is Refused.
        EXPECT_EQ(grant.refusal.empty(), c.kind != Kind::Refused) << c.command;
    }
    EXPECT_EQ(decide_grant("app://localhost", "main", "shell:dialog.open").refusal,
              "The page may not use shell:dialog.open.");
}

TEST(DragRegionTest, TheWalkFollowsTheMarkerRules) {
    // Each DragElement is a marker (nullopt when the element has none) and a clickable flag; ""
    // and "true" mark an element, "false" stops the walk, "deep" makes everything below it drag,
    // and any other value counts as no marker.
    const DragElement none{}, clickable{std::nullopt, true}, marked{""}, marked_true{"true"}, off{"false"},
        deep{"deep"}, marked_button{"", true}, odd{"sideways"};
    struct Case {
        std::string_view name;
        // The walk climbs from the pressed element through its ancestors.
        std::vector<DragElement> path;  // pressed element first
        bool drags;
    };
    // A plain mark drags only when it is on the pressed element itself, so {none, marked} fails. A
    // clickable element without a mark stops the walk, while a marked button drags. A "deep"
    // higher up drags unless a clickable element or "false" comes first: {odd, deep} drags but
    // {none, off, deep} does not.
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
    // An empty path never drags.
    for (auto& c : cases) EXPECT_EQ(drag_region_hit(c.path), c.drags) << c.name;
}

TEST(BridgeMessageTest, ACallNestedTooDeeplyIsRefusedBeforeItIsRead) {
    auto repeat = [](std::string_view part, std::size_t times) {
        std::string out;
        out.reserve(part.size() * times);
        for (std::size_t i = 0; i < times; ++i) out += part;
        return out;
    };
    // The call's own object and "args" are two levels; `levels` more are nested inside "a".
    auto arrays = [&](std::size_t levels) {
        // arrays(62) nests 62 arrays inside the call's object and "args", 64 levels in all, which
        // is accepted; arrays(63) makes 65 and is refused.
        return R"({"cmd":"log_tail","args":{"a":)" + repeat("[", levels) + repeat("]", levels) + "}}";
    };
    auto objects = [&](std::size_t levels) {
        return R"({"cmd":"log_tail","args":{"a":)" + repeat(R"({"b":)", levels) + "1" + repeat("}", levels) + "}}";
    };
    // Depth is checked before the JSON is read, so the unclosed brackets and the mixed ones get
    // this same message rather than a syntax error.
    const std::string refused = "The launcher received a call nested more than 64 levels deep.";
    struct Case {
        std::string name;
        std::string json;
        bool accepted;
    };
    // Brackets inside a string do not count. In the escaped-quotes case the scan must follow
    // backslashes to find where "a" ends; after that, "b" gives 3 levels and its 61 inner arrays
    // give 64.
    const std::vector<Case> cases = {
        {"100,000 arrays", arrays(100'000), false},
        {"100,000 objects", objects(100'000), false},
        {"100,000 arrays never closed", R"({"cmd":"log_tail","args":{"a":)" + repeat("[", 100'000), false},
        {"100,000 objects and arrays in turn", R"({"cmd":"x","args":{"a":)" + repeat(R"([{"b":)", 50'000), false},
        {"64 levels in all", arrays(62), true},
        {"65 levels in all", arrays(63), false},
        {"65 levels of objects", objects(63), false},
        {"brackets in a string", R"({"cmd":"log_tail","args":{"a":")" + repeat("[{", 100'000) + R"("}})", true},
        {"brackets after escaped quotes",
         R"({"cmd":"log_tail","args":{"a":"\"[[\\\"{{\\","b":[)" + repeat("[", 61) + repeat("]", 61) + "]}}", true},
    };
    for (const auto& c : cases) {
        auto message = parse_bridge_message(c.json);
        if (c.accepted) {
            ASSERT_TRUE(message) << c.name << ": " << message.error();
            EXPECT_EQ(message->command, "log_tail") << c.name;
        } else {
            ASSERT_FALSE(message) << c.name;
            EXPECT_EQ(message.error(), refused) << c.name;
        }
    }
}

TEST(BridgeMessageTest, CallsAreReadStrictly) {
    auto call = parse_bridge_message(R"({"cmd":"start_job","args":{"channel":"live","kind":"install"}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "start_job");
    // args_json is the text of the args object as the page sent it.
    EXPECT_EQ(call->args_json, R"({"channel":"live","kind":"install"})");
    EXPECT_EQ(parse_bridge_message(R"({"cmd":"boot"})")->args_json, "{}");
    // Missing or null args become "{}"; args that are not an object are refused with a message
    // naming the command.
    EXPECT_EQ(parse_bridge_message(R"({"cmd":"boot","args":null})")->args_json, "{}");
    EXPECT_EQ(parse_bridge_message(R"({"cmd":"x","args":[1]})").error(),
              "invalid args for command `x`: the arguments must be one object");
    // An empty text, a non-object, a missing or non-string "cmd", unclosed input and null are all
    // refused.
    for (std::string_view bad : {"", "[]", "{}", R"({"cmd":5})", "{\"cmd\":\"a\"", "null"})
        EXPECT_FALSE(parse_bridge_message(bad)) << bad;

    auto press = parse_drag_press(R"({"path":[{"marker":"","clickable":false},{"marker":null,"clickable":true}],
                                      "count":2})");
    ASSERT_TRUE(press);
    ASSERT_EQ(press->path.size(), 2u);
    EXPECT_EQ(press->path[0].marker, "");
    // A null marker is read as no marker.
    EXPECT_FALSE(press->path[1].marker);
    EXPECT_TRUE(press->path[1].clickable);
    EXPECT_EQ(press->count, 2);
    // A press without "path" is refused.
    EXPECT_FALSE(parse_drag_press(R"({"count":1})"));

    // Presses in quick succession count on: 3 and 4 are the double press that restores after one that maximised.
    for (auto [count, toggles] : {std::pair{0, false}, {1, false}, {2, true}, {3, false}, {4, true}, {6, true}})
        EXPECT_EQ(press_toggles_maximize(count), toggles) << count;
}

}  // namespace
}  // namespace hy::shell
