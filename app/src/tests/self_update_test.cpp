// The launcher update commands over the shell's real updater service, against hy-devserver's signed feed: the
// feed address, the check's answers, and the install's refusals, failures and success.
#include <gtest/gtest.h>

#include "game_builds.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/shell/updater_service.hpp"
#include "net.hpp"
#include "window/self_update.hpp"

namespace hy::app {
namespace {

using nlohmann::json;

// The current version is 0.1.0, so a published 0.1.0 counts as not newer and 0.2.0 as newer. The
// program is the file an install replaces.
hy::shell::UpdaterConfig updater_config(std::string_view address, std::string key, const fs::path& program) {
    hy::shell::UpdaterConfig config;
    config.feed_address = std::string(address);
    config.public_key = std::move(key);
    config.current_version = "0.1.0";
    config.program = program;
    return config;
}
using test::Answer;
using test::Harness;

// The refusal given both when a game runs and when a job is set: before the feed is asked, and
// again after the download.
constexpr const char* kBusy = "Finish the download and close the game before updating the launcher.";
// The placeholders stay literal in the address the shell builds, and the tests compare against
// this text unexpanded.
constexpr std::string_view kFeedPath = "/launcher/update/{{target}}/{{arch}}/{{current_version}}";

// An updater that hands over to the real one, after doing something of its own just before the download.
class Interposed final : public hy::shell::Updater {
public:
    Interposed(std::unique_ptr<hy::shell::Updater> real, std::function<void()> before_download)
        : real_(std::move(real)), before_download_(std::move(before_download)) {}
    std::expected<std::optional<hy::shell::UpdateRelease>, std::string> check() override { return real_->check(); }
    std::expected<void, std::string> download_and_install(
        const hy::shell::UpdateRelease& release,
        const std::function<std::optional<std::string>()>& before_replace) override {
        // The hook runs before the real download, and before_replace passes through unchanged. The
        // real updater's check before replacing therefore sees whatever state the hook changed.
        before_download_();
        return real_->download_and_install(release, before_replace);
    }

private:
    std::unique_ptr<hy::shell::Updater> real_;
    std::function<void()> before_download_;
};

class SelfUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        h_.start_server();
        h_.start();
        program_ = h_.home() / "bin" / "halcyra-launcher";
        test::write_file(program_, "the running launcher");
        auto key = test::run_devserver({"--store", h_.server().store().string(), "--print-update-key"});
        ASSERT_TRUE(key) << key.error();
        use_key(*key);
    }
    // Replaces the shell's updater factory. Each address it is asked for builds a real updater
    // with this key, wrapped in Interposed only when a hook is given. A failed make_updater is
    // returned as it is, never wrapped.
    void use_key(std::string key, std::function<void()> before_download = {}) {
        h_.shell().set_updater_factory(
            [this, key, before_download](std::string_view address)
                -> std::expected<std::unique_ptr<hy::shell::Updater>, hy::shell::UpdaterError> {
                auto real =
                    hy::shell::make_updater(updater_config(address, key, program_), hy::core::posix_file_system());
                if (!real || !before_download) return real;
                return std::make_unique<Interposed>(std::move(*real), before_download);
            });
    }
    // Publishes a package for linux and this machine's architecture into the server's store. The
    // --notes flag is passed only when notes are given.
    void publish(const std::string& version, const std::string& bytes, std::optional<std::string> notes) {
        const fs::path package = h_.home() / ("launcher-" + version);
        test::write_file(package, bytes);
        std::vector<std::string> args = {
            "--store", h_.server().store().string(), "--publish-update", package.string(), "--target", "linux",
            "--arch",  hy::shell::machine_arch(),    "--version",        version};
        if (notes) args.insert(args.end(), {"--notes", *notes});
        auto published = test::run_devserver(args);
        ASSERT_TRUE(published) << published.error();
    }
    // Log lines that open an install; the tests expect exactly one when an install was attempted
    // and none otherwise.
    std::vector<std::string> installing_lines() {
        std::vector<std::string> found;
        for (const auto& message : test::log_messages(h_))
            if (message.starts_with("Installing launcher")) found.push_back(message);
        return found;
    }

    Harness h_;
    fs::path program_;
};

TEST_F(SelfUpdateTest, TheCheckAnswersTheNewerReleaseOrNull) {
    // Nothing is published yet, so the check succeeds with null. The factory was asked for exactly
    // one address: the server's base plus the feed path.
    EXPECT_EQ(h_.call("launcher_update_check"), (Answer{true, "null"}));
    EXPECT_EQ(h_.shell().updater_addresses(),
              std::vector<std::string>{h_.server().base_url() + std::string(kFeedPath)});
    // The same version as the running one, so the check still answers null.
    publish("0.1.0", "the same launcher", "Nothing new.");
    EXPECT_EQ(h_.call("launcher_update_check"), (Answer{true, "null"}));
    publish("0.2.0", "a newer launcher", "Faster installs.");
    EXPECT_EQ(h_.call("launcher_update_check"), (Answer{true, R"({"version":"0.2.0","notes":"Faster installs."})"}));
    publish("0.3.0", "newer still", std::nullopt);
    // A release published without notes answers an empty string, not null.
    EXPECT_EQ(h_.call("launcher_update_check"), (Answer{true, R"({"version":"0.3.0","notes":""})"}));
}

TEST(UpdateFeedAddress, TheServerTextFollowedByThePathWithItsPlaceholders) {
    EXPECT_EQ(update_feed_address("http://127.0.0.1:9"), "http://127.0.0.1:9" + std::string(kFeedPath));
    // The server text is joined as given, so a trailing slash becomes a double slash rather than
    // being normalized.
    EXPECT_EQ(update_feed_address("https://launcher.example/base/"),
              "https://launcher.example/base//launcher/update/{{target}}/{{arch}}/{{current_version}}");
}

TEST(SelfUpdateAddress, AnUnreachableOrUnusableFeedFailsTheCheckWithTheServicesText) {
    struct Case {
        std::string server;
        std::string prefix;
    };
    // A refused connection fails with the service's own text and no prefix; an unknown scheme
    // fails with the prefix. Each case uses its own harness, started after HY_LAUNCHER_SERVER is
    // set.
    for (const Case& c : {Case{test::refused_address(), ""}, Case{"httpx://127.0.0.1:9", "bad update address: "}}) {
        Harness h;
        test::set_env("HY_LAUNCHER_SERVER", c.server);
        h.start();
        auto key = test::run_devserver({"--store", (h.home() / "store").string(), "--print-update-key"});
        ASSERT_TRUE(key) << key.error();
        h.shell().set_updater_factory([key = *key](std::string_view address) {
            return hy::shell::make_updater(updater_config(address, key, "/nonexistent"), hy::core::posix_file_system());
        });
        const Answer check = h.call("launcher_update_check");
        EXPECT_FALSE(check.ok) << c.server;
        EXPECT_TRUE(check.body.starts_with(c.prefix)) << check.body;
        // Longer than the prefix, so the service's reason follows it.
        EXPECT_GT(check.body.size(), c.prefix.size()) << check.body;
    }
}

TEST_F(SelfUpdateTest, InstallRefusesWhileBusyWithoutAskingTheFeed) {
    h_.state().game.set("test");
    EXPECT_EQ(h_.call("launcher_update_install"), (Answer{false, kBusy}));
    h_.state().game.set(std::nullopt);
    h_.state().job.set(Job{"live", "install", hy::core::make_cancel_flag()});
    EXPECT_EQ(h_.call("launcher_update_install"), (Answer{false, kBusy}));
    h_.state().job.set(std::nullopt);
    // No address was ever requested, so the refusals came before any updater was built.
    EXPECT_TRUE(h_.shell().updater_addresses().empty());
}

TEST_F(SelfUpdateTest, InstallWhenUpToDateChangesNothingAndLogsNothing) {
    publish("0.1.0", "the same launcher", std::nullopt);
    // 0.1.0 equals the current version, so the install answers with this refusal, writes no
    // install line and leaves the program file alone.
    EXPECT_EQ(h_.call("launcher_update_install"), (Answer{false, "The launcher is already up to date."}));
    EXPECT_TRUE(installing_lines().empty());
    EXPECT_EQ(test::read_file(program_), "the running launcher");
}

TEST_F(SelfUpdateTest, ASignatureFromAnotherKeyLeavesTheProgramUntouched) {
    publish("0.2.0", "a newer launcher", std::nullopt);
    const fs::path other_store = h_.home() / "other-store";
    auto other_key = test::run_devserver({"--store", other_store.string(), "--print-update-key"});
    ASSERT_TRUE(other_key) << other_key.error();
    // The package was signed with the first store's key, but the updater now verifies with another
    // store's key, so verification fails.
    use_key(*other_key);
    const Answer failed = h_.call("launcher_update_install");
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.body.starts_with("The launcher update failed: ")) << failed.body;
    // The install line is written once, before the failure.
    EXPECT_EQ(installing_lines(), std::vector<std::string>{"Installing launcher 0.2.0"});
    EXPECT_EQ(test::read_file(program_), "the running launcher");
    EXPECT_FALSE(h_.shell().restart_requested());
}

TEST_F(SelfUpdateTest, AGameStartedDuringTheDownloadIsNotCutOff) {
    publish("0.2.0", "a newer launcher", std::nullopt);
    // The same key as SetUp, set again only to add the hook that starts a game during the
    // download.
    const auto key = test::run_devserver({"--store", h_.server().store().string(), "--print-update-key"});
    use_key(*key, [this] { h_.state().game.set("live"); });
    // The busy check runs again before the program is replaced, and the game started by the hook
    // makes it refuse.
    EXPECT_EQ(h_.call("launcher_update_install"), (Answer{false, kBusy}));
    EXPECT_EQ(test::read_file(program_), "the running launcher");
    EXPECT_FALSE(h_.shell().restart_requested());
    // Clears the game the hook set, leaving the shared state as it started.
    h_.state().game.set(std::nullopt);
}

TEST_F(SelfUpdateTest, AGoodPackageReplacesTheProgramAndRestarts) {
    publish("0.2.0", "a newer launcher", "Faster installs.");
    const Answer answer = h_.call("launcher_update_install");
    // The call is never answered by the command: the launcher restarts instead.
    EXPECT_EQ(answer, (Answer{false, std::string(hy::shell::Reply::kUnansweredText)}));
    // A successful install asks the shell to restart, and the program file now holds the package's
    // bytes.
    EXPECT_TRUE(h_.shell().restart_requested());
    EXPECT_EQ(test::read_file(program_), "a newer launcher");
    EXPECT_EQ(installing_lines(), std::vector<std::string>{"Installing launcher 0.2.0"});
}

}  // namespace
}  // namespace hy::app
