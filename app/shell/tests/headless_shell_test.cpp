// The contract the back end's tests rely on: every call answered exactly once, answers through the main loop,
// the folder dialog answered on the loop while a worker waits.
#include <gtest/gtest.h>

#include <thread>

#include "hy/shell/testing/headless_shell.hpp"

namespace hy::shell::testing {
namespace {

using Answer = HeadlessShell::Answer;

// The invoke handler returns true when it has taken the call and false for an unknown name, which
// the shell answers with "Command <name> not found"; names match case-sensitively, so "Echo" is
// not "echo".
TEST(HeadlessShellTest, CallsAreAnsweredOnceAndUnknownNamesAreNotFound) {
    HeadlessShell shell;
    std::thread worker;
    Handlers handlers;
    handlers.invoke = [&](Call& call) {
        if (call.name == "echo") {
            call.reply.resolve(call.args_json);
            // This reject comes after the resolve and must change nothing, because the first
            // answer is the only one the caller sees.
            call.reply.reject("too late");
            return true;
        }
        if (call.name == "later") {
            // The reply is moved out to another thread and resolved there, yet shell.call still
            // returns "42", so answers given on any thread reach the caller.
            worker = std::thread([reply = std::move(call.reply)]() mutable { reply.resolve("42"); });
            return true;
        }
        if (call.name == "dropped") {
            // A Reply destroyed unanswered still answers, as a rejection carrying
            // Reply::kUnansweredText.
            Reply gone = std::move(call.reply);
            return true;
        }
        return false;
    };
    ASSERT_TRUE(shell.start(std::move(handlers)).has_value());

    EXPECT_EQ(shell.call("echo", R"({"a":1})"), (Answer{true, R"({"a":1})"}));
    EXPECT_EQ(shell.call("later"), (Answer{true, "42"}));
    EXPECT_EQ(shell.call("Echo"), (Answer{false, "Command Echo not found"}));
    EXPECT_EQ(shell.call("dropped"), (Answer{false, std::string(Reply::kUnansweredText)}));
    // A std::thread destroyed while still joinable calls std::terminate, so the worker has to be
    // joined before the test ends.
    worker.join();
}

TEST(HeadlessShellTest, FolderDialogRunsOnTheLoopWhileAWorkerWaits) {
    HeadlessShell shell;
    // The dialog's answer is set before any dialog is asked for.
    shell.answer_folder_dialog("/srv/games");
    std::optional<std::string> chosen;
    std::thread worker([&] { chosen = shell.pick_folder("Choose", "/nowhere"); });
    // pick_folder blocks its worker until the loop has run the dialog; run_until turns the loop
    // until the dialog is recorded, and each record's second member is the folder it started in.
    ASSERT_TRUE(shell.run_until([&] { return !shell.folder_dialogs().empty(); }));
    worker.join();
    EXPECT_EQ(chosen, "/srv/games");
    EXPECT_EQ(shell.folder_dialogs().front().second, "/nowhere");
}

TEST(HeadlessShellTest, CloseButtonHidesWhenKeptAndEndsOtherwise) {
    HeadlessShell shell;
    bool keep = true;
    Handlers handlers;
    // Returning true keeps the program running: the close button then only hides the window and
    // sets no exit code.
    handlers.on_close_requested = [&] { return keep; };
    ASSERT_TRUE(shell.start(std::move(handlers)).has_value());
    shell.show_window();
    EXPECT_FALSE(shell.press_close_button());
    EXPECT_FALSE(shell.window().visible);
    EXPECT_EQ(shell.exit_code(), std::nullopt);
    keep = false;
    EXPECT_TRUE(shell.press_close_button());
    EXPECT_EQ(shell.exit_code(), 0);
    EXPECT_FALSE(shell.has_main_window());
}

}  // namespace
}  // namespace hy::shell::testing
