// The settings: settings.json as the player or an older launcher may have left it (one table of files), the
// sanitizer's ranges, the exact bytes written, and "save_settings" with its refusal, its write failure and the
// new bandwidth limit taking effect at once.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "scratch_dir.hpp"
#include "settings.hpp"

namespace hy::app::test {
namespace {

Settings with(std::function<void(Settings&)> change) {
    Settings settings = default_settings();
    change(settings);
    return settings;
}

TEST(SettingsTest, FilesLoadAsTheirSanitizedValuesOrAsTheDefaults) {
    hy::test::ScratchDir home;
    set_env("HOME", home.path().string());
    unset_env("XDG_DATA_HOME");
    const Settings defaults = default_settings();
    EXPECT_EQ(defaults.library, (home / ".local/share/Vantor Games/Halcyra").string());

    const std::string letters(450, 'a');
    std::string tabbed = letters;
    tabbed.insert(200, "\t");
    struct Case {
        std::string name;
        std::string file;
        Settings expected;
    };
    const std::vector<Case> cases = {
        {"empty file", "", defaults},
        {"null", "null", defaults},
        {"byte-order mark", "\xEF\xBB\xBF{\"workers\":4}", defaults},
        {"empty object", "{}", defaults},
        {"empty array", "[]", defaults},
        {"white space around", " \n {\"workers\":4}\n ", with([](Settings& s) { s.workers = 4; })},
        {"text after the value", "{\"workers\":4} x", defaults},
        {"out of range", R"({"workers":0,"limitMbps":20000})",
         with([](Settings& s) { s.workers = 1, s.limitMbps = 10000; })},
        {"above the worker limit", R"({"workers":40})", with([](Settings& s) { s.workers = 16; })},
        {"negative", R"({"workers":-1,"channel":"test"})", defaults},
        {"fraction", R"({"workers":8.5,"channel":"test"})", defaults},
        {"number as text", R"({"workers":"4","channel":"test"})", defaults},
        {"wider than 32 bits", R"({"limitMbps":4294967296})", defaults},
        {"null value", R"({"library":null})", defaults},
        {"key twice", R"({"channel":"test","channel":"live"})", defaults},
        {"unknown keys skipped", R"({"theme":{"dark":[1,2]},"workers":3})", with([](Settings& s) { s.workers = 3; })},
        {"extra arguments cut and cleaned",
         R"({"extraArgs":")" + tabbed.substr(0, 200) + "\\t" + letters.substr(200) + "\\u0085\"}",
         with([&](Settings& s) { s.extraArgs = letters.substr(0, 400); })},
        {"relative library", R"({"library":"games"})", defaults},
        {"library after a space", R"({"library":" /srv/games"})", defaults},
        {"blank library", R"({"library":"   "})", defaults},
        {"absolute library kept untrimmed", R"({"library":"/srv/games "})",
         with([](Settings& s) { s.library = "/srv/games "; })},
        {"words outside their sets", R"({"channel":"Live","windowMode":"borderless","afterLaunch":"close"})", defaults},
        {"words inside their sets",
         R"({"channel":"test","windowMode":"windowed","afterLaunch":"tray","closeToTray":true,"autoUpdate":false})",
         with([](Settings& s) {
             s.channel = "test", s.windowMode = "windowed", s.afterLaunch = "tray", s.closeToTray = true,
             s.autoUpdate = false;
         })},
        {"array form", R"(["/srv/games","test",4])",
         with([](Settings& s) { s.library = "/srv/games", s.channel = "test", s.workers = 4; })},
        {"array of ten", R"(["/srv/games","test",4,0,"game","","keep",false,true,1])", defaults},
    };
    for (const auto& c : cases) {
        hy::test::write_file(home / "settings.json", c.file);
        EXPECT_EQ(load_settings(home / "settings.json"), c.expected) << c.name;
    }
    EXPECT_EQ(load_settings(home / "missing.json"), defaults);
}

TEST(SettingsTest, ReaderErrorsNameTheRecord) {
    auto duplicate = settings_from_json(R"({"workers":1,"workers":2})");
    ASSERT_FALSE(duplicate);
    EXPECT_NE(duplicate.error().find("struct Settings"), std::string::npos) << duplicate.error();
    auto wrong = settings_from_json("true");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().find("expected struct Settings"), std::string::npos) << wrong.error();
}

TEST(SettingsTest, TheFileIsIndentedJsonWithoutAFinalLineBreak) {
    hy::test::ScratchDir dir;
    Settings settings = with([](Settings& s) {
        s.library = "/srv/Spiele/ä";
        s.extraArgs = "-log \"x\" \\";
        s.limitMbps = 50;
    });
    ASSERT_TRUE(write_settings(dir / "cfg" / "settings.json", settings));
    EXPECT_EQ(hy::test::read_file(dir / "cfg" / "settings.json"),
              "{\n  \"library\": \"/srv/Spiele/ä\",\n  \"channel\": \"live\",\n  \"workers\": 8,\n"
              "  \"limitMbps\": 50,\n  \"windowMode\": \"game\",\n  \"extraArgs\": \"-log \\\"x\\\" \\\\\",\n"
              "  \"afterLaunch\": \"minimize\",\n  \"closeToTray\": false,\n  \"autoUpdate\": true\n}");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "cfg"), fs::directory_iterator()), 1);
    EXPECT_EQ(load_settings(dir / "cfg" / "settings.json"), settings);
}

class SaveSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { h.start(); }
    Answer save(const Settings& settings) {
        return h.call("save_settings", R"({"settings":)" + serialize_settings(settings) + "}");
    }
    Harness h;
};

TEST_F(SaveSettingsTest, StoresTheSanitizedSettingsAndAppliesTheLimitAtOnce) {
    auto settings = with([](Settings& s) {
        s.workers = 40;
        s.limitMbps = 50;
        s.channel = "beta";
    });
    auto answer = save(settings);
    ASSERT_TRUE(answer.ok) << answer.body;
    const Settings stored = sanitize_settings(settings);
    EXPECT_EQ(stored.workers, 16u);
    EXPECT_EQ(answer.body, serialize_settings(stored));
    EXPECT_TRUE(answer.body.starts_with(R"({"library":")"));
    EXPECT_EQ(load_settings(h.state().settingsPath), stored);
    EXPECT_EQ(settings_snapshot(h.state()), stored);
    EXPECT_EQ(h.state().limiter->rate(), 6'250'000u);
}

TEST_F(SaveSettingsTest, TheLibraryStaysWhileADownloadRuns) {
    h.state().job.set(Job{"live", "install", hy::core::make_cancel_flag()});
    auto same = with([](Settings& s) { s.limitMbps = 10; });
    EXPECT_TRUE(save(same).ok);
    EXPECT_EQ(h.state().limiter->rate(), 1'250'000u) << "a running download is slowed at once";

    auto moved = with([](Settings& s) {
        s.library = "/srv/elsewhere";
        s.limitMbps = 20;
    });
    EXPECT_EQ(save(moved), (Answer{false, "Stop the download before moving the game library."}));
    EXPECT_EQ(load_settings(h.state().settingsPath), sanitize_settings(same));
    EXPECT_EQ(settings_snapshot(h.state()), sanitize_settings(same));
    EXPECT_EQ(h.state().limiter->rate(), 1'250'000u);

    h.state().job.set(std::nullopt);
    EXPECT_TRUE(save(moved).ok);
    EXPECT_EQ(settings_snapshot(h.state()).library, "/srv/elsewhere");
}

TEST_F(SaveSettingsTest, AFailedWriteChangesNothing) {
    fs::remove_all(h.config());
    hy::test::write_file(h.config(), "a file where the configuration folder was");
    auto answer = save(with([](Settings& s) { s.limitMbps = 50; }));
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(answer.body.starts_with("Could not save settings: ")) << answer.body;
    EXPECT_EQ(h.state().limiter->rate(), 0u);
    EXPECT_EQ(settings_snapshot(h.state()).limitMbps, 0u);
}

TEST(SettingsSetupTest, TheLoadedLimitSetsTheLimiterAndSelfTestKeepsTheWindow) {
    Harness h;
    hy::test::write_file(h.config() / "settings.json", R"({"limitMbps":10000,"afterLaunch":"tray"})");
    h.start();
    EXPECT_EQ(h.state().limiter->rate(), 1'250'000'000u);
    EXPECT_EQ(settings_snapshot(h.state()).afterLaunch, "tray");

    Harness selftest;
    const auto report = selftest.home() / "run.json";
    hy::test::write_file(selftest.home() / "run.config" / "settings.json", R"({"afterLaunch":"tray","workers":3})");
    set_env("HY_LAUNCHER_SELFTEST", report.string());
    selftest.start();
    const auto settings = settings_snapshot(selftest.state());
    EXPECT_EQ(settings.afterLaunch, "keep");
    EXPECT_EQ(settings.workers, 3u);
    EXPECT_EQ(hy::test::read_file(selftest.home() / "run.config" / "settings.json"),
              R"({"afterLaunch":"tray","workers":3})")
        << "the replaced values stay in memory";
}

}  // namespace
}  // namespace hy::app::test
