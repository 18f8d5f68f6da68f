// The command table as the page meets it: names matched exactly, argument errors worded as the bridge words them,
// keys a command does not read ignored, every call answered once.
#include <gtest/gtest.h>

#include "base/auth_error.hpp"
#include "base/run_blocking.hpp"
#include "dispatcher.hpp"
#include "harness.hpp"

namespace hy::app::test {
namespace {

// Matching is exact: other case, a trailing space, an empty name and a longer name that starts
// like real ones are all unknown.
TEST(DispatcherTest, NamesOutsideTheTableAreNotFound) {
    Harness h;
    h.start();
    for (std::string name : {"Boot", "boot ", "", "LOG_TAIL", "launcher_update"})
        EXPECT_EQ(h.call(name), (Answer{false, "Command " + name + " not found"})) << name;
}

// Checks only that each name is known; the answers themselves are not compared.
TEST(DispatcherTest, EveryCommandOfTheTableIsHandled) {
    Harness h;
    h.start();
    for (std::string name : {"boot",
                             "news",
                             "admin",
                             "launch",
                             "sign_in",
                             "library",
                             "sign_out",
                             "stop_job",
                             "log_tail",
                             "start_job",
                             "uninstall",
                             "free_space",
                             "pick_folder",
                             "open_folder",
                             "local_library",
                             "save_settings",
                             "window_action",
                             "cancel_sign_in",
                             "request_access",
                             "refresh_profile",
                             "selftest_report",
                             "launcher_update_check",
                             "launcher_update_install"}) {
        // Called with no arguments, so many commands fail on a missing key, yet that answer still
        // differs from not-found.
        auto answer = h.call(name);
        EXPECT_NE(answer.body, "Command " + name + " not found") << name;
    }
    // "cancel_sign_in" came after "sign_in": its waiting thread ends with its one event.
    EXPECT_TRUE(h.shell().wait_for_event("auth"));
}

// Each error names the argument, then the command, then the reason, in a fixed wording compared
// byte for byte.
TEST(DispatcherTest, ArgumentErrorsNameTheKeyTheCommandAndTheReason) {
    Harness h;
    h.start();
    struct Case {
        std::string name;
        std::string args;
        std::string error;
    };
    // Cases cover a missing key, each wrong JSON type (integer, float, boolean, null, array,
    // object) and, for the settings, both the object and the array form of the record.
    const std::vector<Case> cases = {
        {"uninstall", R"({"channel":"live"})",
         "invalid args `removeSaves` for command `uninstall`: command uninstall missing required key removeSaves"},
        {"uninstall", R"({"channel":"live","removeSaves":"yes"})",
         R"(invalid args `removeSaves` for command `uninstall`: invalid type: string "yes", expected a boolean)"},
        {"launch", "{}", "invalid args `channel` for command `launch`: command launch missing required key channel"},
        {"launch", R"({"channel":5})",
         "invalid args `channel` for command `launch`: invalid type: integer `5`, expected a string"},
        {"launch", R"({"channel":null})",
         "invalid args `channel` for command `launch`: invalid type: null, expected a string"},
        {"window_action", R"({"action":-1})",
         "invalid args `action` for command `window_action`: invalid type: integer `-1`, expected a string"},
        {"window_action", R"({"action":8.5})",
         "invalid args `action` for command `window_action`: invalid type: floating point `8.5`, expected a string"},
        {"window_action", R"({"action":true})",
         "invalid args `action` for command `window_action`: invalid type: boolean `true`, expected a string"},
        {"window_action", R"({"action":["x"]})",
         "invalid args `action` for command `window_action`: invalid type: sequence, expected a string"},
        {"window_action", R"({"action":{}})",
         "invalid args `action` for command `window_action`: invalid type: map, expected a string"},
        // The first argument of the table's order is the one reported.
        {"start_job", R"({"channel":1,"kind":2})",
         "invalid args `channel` for command `start_job`: invalid type: integer `1`, expected a string"},
        {"start_job", R"({"channel":"live"})",
         "invalid args `kind` for command `start_job`: command start_job missing required key kind"},
        {"admin", R"({"path":"/api/admin/overview"})",
         "invalid args `method` for command `admin`: command admin missing required key method"},
        {"selftest_report", "{}",
         "invalid args `report` for command `selftest_report`: command selftest_report missing required key report"},
        {"save_settings", R"({"settings":"x"})",
         R"(invalid args `settings` for command `save_settings`: invalid type: string "x", expected struct Settings)"},
        {"save_settings", R"({"settings":null})",
         "invalid args `settings` for command `save_settings`: invalid type: null, expected struct Settings"},
        // Inside the record, the members are named as the arguments are, with no place in any copy of the text.
        {"save_settings",
         R"({"settings":{"library":"/home/p/.local/share/Vantor Games/Halcyra","channel":"live","workers":"4",)"
         R"("limitMbps":0,"windowMode":"game","extraArgs":"","afterLaunch":"minimize","closeToTray":false}})",
         R"(invalid args `settings` for command `save_settings`: invalid type: string "4", expected u32)"},
        {"save_settings", R"({"settings":{"workers":-1}})",
         "invalid args `settings` for command `save_settings`: invalid value: integer `-1`, expected u32"},
        {"save_settings", R"({"settings":{"limitMbps":4294967296}})",
         "invalid args `settings` for command `save_settings`: invalid value: integer `4294967296`, expected u32"},
        {"save_settings", R"({"settings":{"workers":8.5}})",
         "invalid args `settings` for command `save_settings`: invalid type: floating point `8.5`, expected u32"},
        {"save_settings", R"({"settings":{"library":null}})",
         "invalid args `settings` for command `save_settings`: invalid type: null, expected a string"},
        {"save_settings", R"({"settings":{"closeToTray":"yes"}})",
         R"(invalid args `settings` for command `save_settings`: invalid type: string "yes", expected a boolean)"},
        {"save_settings", R"({"settings":["/g","live",true]})",
         "invalid args `settings` for command `save_settings`: invalid type: boolean `true`, expected u32"},
        {"save_settings", R"({"settings":["/g","live",1,0,"game","","keep",false,true,1]})",
         "invalid args `settings` for command `save_settings`: invalid length 10, expected struct Settings with at "
         "most 9 elements"},
        // A sent string is quoted with its quotes, backslashes and control characters escaped.
        {"uninstall", R"({"channel":"live","removeSaves":"a\"b\\c\nd\u0001"})",
         R"(invalid args `removeSaves` for command `uninstall`: invalid type: string "a\"b\\c\nd\u{1}", )"
         "expected a boolean"},
    };
    // Every case must be refused with exactly its text; a call that succeeds or words the error
    // otherwise fails.
    for (const auto& c : cases) EXPECT_EQ(h.call(c.name, c.args), (Answer{false, c.error})) << c.name << " " << c.args;
}

// Unknown keys are skipped. A null report is accepted although an absent one is refused above, so
// the key must be present but may be null.
TEST(DispatcherTest, KeysACommandDoesNotReadChangeNothing) {
    Harness h;
    h.start();
    EXPECT_EQ(h.call("window_action", R"({"action":"fullscreen","extra":[1,2],"channel":"live"})"),
              (Answer{true, "null"}));
    EXPECT_EQ(h.call("selftest_report", R"({"report":null,"x":1})"), (Answer{true, "null"}));
    // A fresh harness has an empty log, so log_tail answers [] and the unread lines key changes
    // nothing.
    EXPECT_EQ(h.call("log_tail", R"({"lines":5})"), (Answer{true, "[]"}));
}

// Only status 401 gets the prefix; 403 and 0, which stands for no connection, keep their text as
// given.
TEST(DispatcherTest, AuthErrorTextPrefixesOnlyA401) {
    EXPECT_EQ(auth_error_text({"Your session ended.", 401}), "auth:Your session ended.");
    EXPECT_EQ(auth_error_text({"Forbidden.", 403}), "Forbidden.");
    EXPECT_EQ(auth_error_text({"Could not reach the launcher server.", 0}), "Could not reach the launcher server.");
}

// run_blocking hands back the body's value, or nullopt when the body throws instead of letting the
// exception through.
TEST(DispatcherTest, RunBlockingGivesTheBodysResultOrNothingAfterAFault) {
    Harness h;
    h.start();
    EXPECT_EQ(run_blocking(h.app().waiting(), [] { return 42; }), 42);
    EXPECT_EQ(run_blocking(h.app().waiting(), []() -> int { throw std::runtime_error("broken"); }), std::nullopt);
}

}  // namespace
}  // namespace hy::app::test
