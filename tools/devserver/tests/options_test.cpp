// hy-devserver's command line: what each form asks for, the sentence for each mistake, and what the program prints
// and how it ends when asked for its usage or given a mistake.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hy/devserver/testing.hpp"
#include "options.hpp"

namespace hy::devserver {
namespace {

using Args = std::vector<std::string>;
using Action = CommandLine::Action;

TEST(OptionsTest, EachFormAsksForItsAction) {
    auto serve = parse_command_line(
        {"--store", "s", "--port", "8080", "--faults", "--auto-approve", "tess", "--peer-wait", "250"});
    ASSERT_TRUE(serve) << serve.error();
    EXPECT_EQ(serve->action, Action::Serve);
    EXPECT_EQ(serve->server.store, "s");
    EXPECT_EQ(serve->server.port, 8080);
    EXPECT_TRUE(serve->server.faults);
    EXPECT_EQ(serve->server.autoApprove, "tess");

    auto publish = parse_command_line({"--store", "s", "--publish-update", "p.tar", "--target", "linux", "--arch",
                                       "x86_64", "--version", "1.2.0", "--notes", "Fixes"});
    ASSERT_TRUE(publish) << publish.error();
    EXPECT_EQ(publish->action, Action::PublishUpdate);
    EXPECT_EQ(publish->release.package, "p.tar");
    EXPECT_EQ(publish->release.notes, "Fixes");

    auto key = parse_command_line({"--store", "s", "--print-update-key"});
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->action, Action::PrintUpdateKey);

    // The usage is there for the asking, whatever else the line lacks; a value that reads "--help" is a value.
    for (const Args& args : {Args{"--help"}, Args{"--store", "s", "--help"}, Args{"--port", "1", "--help"}}) {
        const auto help = parse_command_line(args);
        ASSERT_TRUE(help) << help.error();
        EXPECT_EQ(help->action, Action::Help);
    }
    const auto store = parse_command_line({"--store", "--help"});
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(store->action, Action::Serve);
    EXPECT_EQ(store->server.store, "--help");
}

TEST(OptionsTest, EachMistakeHasItsSentence) {
    const std::vector<std::pair<Args, std::string>> cases = {
        {{}, "--store is required."},
        {{"--store"}, "--store needs a value."},
        {{"--store", "s", "--notes"}, "--notes needs a value."},
        {{"--store", "s", "--bogus"}, "Unknown option --bogus."},
        {{"--bogus", "1", "--store", "s"}, "Unknown option --bogus."},
        {{"--store", "s", "--port", "65536"}, "--port needs a number from 0 to 65535."},
        {{"--store", "s", "--port", "8x"}, "--port needs a number from 0 to 65535."},
        {{"--store", "s", "--peer-wait", "0"}, "--peer-wait needs a number of milliseconds from 1 to 3600000."},
        {{"--store", "s", "--publish-update", "p", "--target", "t", "--arch", "a"},
         "--publish-update needs --target, --arch and --version."},
    };
    for (const auto& [args, sentence] : cases) {
        const auto line = parse_command_line(args);
        ASSERT_FALSE(line) << ::testing::PrintToString(args);
        EXPECT_EQ(line.error(), sentence) << ::testing::PrintToString(args);
    }
}

struct Ran {
    int code = -1;
    std::string out;
};

// Runs hy-devserver with `args` (plain words) through the shell, `streams` saying which of its outputs to keep.
Ran run_devserver(const std::string& args, const char* streams) {
    const std::string command = "'" + testing::devserver_path() + "' " + args + " " + streams;
    Ran run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, got);
    const int status = ::pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The usage goes to standard output and the program succeeds when it is asked for; after a mistake both go to the
// error output and the program fails.
TEST(OptionsTest, TheProgramPrintsTheUsageWhereItBelongs) {
    const std::string usage = kUsage;
    struct Case {
        std::string args;
        int code;
        std::string out;
        std::string errors;
    };
    const std::vector<Case> cases = {
        {"--help", 0, usage, ""},
        {"--store", 1, "", "hy-devserver: --store needs a value.\n" + usage},
        {"--bogus", 1, "", "hy-devserver: Unknown option --bogus.\n" + usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Ran out = run_devserver(c.args, "2>/dev/null");
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.out, c.out);
        const Ran errors = run_devserver(c.args, "2>&1 >/dev/null");
        EXPECT_EQ(errors.code, c.code);
        EXPECT_EQ(errors.out, c.errors);
    }
}

}  // namespace
}  // namespace hy::devserver
