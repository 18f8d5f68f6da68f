// The settings: settings.json as the player or an older launcher may have left it (one table of files), the
// sanitizer's ranges, the exact bytes written, and "save_settings" with its refusal, its write failure and the
// new bandwidth limit taking effect at once.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "faulty_files.hpp"
#include "game_builds.hpp"
#include "harness.hpp"
#include "hy/core/posix_file_system.hpp"
#include "scratch_dir.hpp"
#include "settings/settings.hpp"

namespace hy::app::test {
namespace {

// The real POSIX file system, used for the direct loads and writes in these tests.
hy::core::FileSystem& files() { return hy::core::posix_file_system(); }

// Default settings with one change applied, so each case states only what differs from the
// defaults.
Settings with(std::function<void(Settings&)> change) {
    Settings settings = default_settings();
    change(settings);
    return settings;
}

TEST(SettingsTest, FilesLoadAsTheirSanitizedValuesOrAsTheDefaults) {
    hy::test::ScratchDir home;
    // With HOME pointed at the scratch folder and XDG_DATA_HOME unset, the default library lies
    // under HOME's .local/share.
    set_env("HOME", home.path().string());
    unset_env("XDG_DATA_HOME");
    const Settings defaults = default_settings();
    EXPECT_EQ(defaults.library, (home / ".local/share/Vantor Games/Halcyra").string());

    // Built for the extra-arguments case: the JSON string holds 200 letters, an escaped tab, the
    // other 250 letters and U+0085, 450 letters in all. The expected value is 400 letters, so the
    // control characters are removed before the cut to 400. Cutting first would keep 200 letters,
    // the tab and 199 letters, leaving 399 once the tab is dropped.
    const std::string letters(450, 'a');
    std::string tabbed = letters;
    tabbed.insert(200, "\t");
    struct Case {
        std::string name;
        std::string file;
        Settings expected;
    };
    // A file that fails to read as a whole falls back to every default. That covers a byte-order
    // mark, text after the value, a negative, fractional, quoted or over-32-bit number, a null
    // value and a repeated key, even beside a valid "channel". Numbers that are only out of range
    // are clamped instead: workers 0 to 1 and 40 to 16, limitMbps 20000 to 10000. The array form
    // fills fields by position, and an array of ten, one more than there are fields, reads as the
    // defaults.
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
    // Each case overwrites the same file. Among the cases above, the library must be an absolute
    // path without a leading space, while trailing spaces are kept as written.
    for (const auto& c : cases) {
        hy::test::write_file(home / "settings.json", c.file);
        EXPECT_EQ(load_settings(home / "settings.json", files()), c.expected) << c.name;
    }
    // An absent file loads as the defaults.
    EXPECT_EQ(load_settings(home / "missing.json", files()), defaults);
}

// The page's argument arrives parsed; read from that value, it takes the same forms and defaults as the file.
TEST(SettingsTest, ThePagesValueReadsAsTheFileDoes) {
    // Covers an empty object and array, clamped and unknown keys, both array lengths and every
    // field set.
    for (const std::string text :
         {R"({})", R"([])", R"({"workers":0,"limitMbps":20000,"theme":{"dark":[1]}})", R"(["/srv/games","test",4])",
          R"({"library":"/srv/Spiele/ä","channel":"test","workers":3,"limitMbps":50,"windowMode":"windowed",)"
          R"("extraArgs":"-log","afterLaunch":"tray","closeToTray":true,"autoUpdate":false})",
          R"(["/g","test",1,2,"fullscreen","a b","keep",true,false])"}) {
        const auto fromFile = settings_from_json(text);
        ASSERT_TRUE(fromFile) << text;
        // Reading the parsed value must give what reading the text gives.
        EXPECT_EQ(settings_from_value(nlohmann::json::parse(text)), *fromFile) << text;
    }
}

TEST(SettingsTest, ReaderErrorsNameTheRecord) {
    // A repeated key and a top-level boolean both fail, and each error names the record.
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
    // The cfg folder does not exist yet, so the write creates it.
    ASSERT_TRUE(write_settings(dir / "cfg" / "settings.json", settings, files()));
    // The expected text has a two-space indent, the fields in declaration order and the non-ASCII
    // library written raw rather than escaped. The quotes and the backslash in extraArgs are
    // escaped, and no line break follows the closing brace.
    EXPECT_EQ(hy::test::read_file(dir / "cfg" / "settings.json"),
              "{\n  \"library\": \"/srv/Spiele/ä\",\n  \"channel\": \"live\",\n  \"workers\": 8,\n"
              "  \"limitMbps\": 50,\n  \"windowMode\": \"game\",\n  \"extraArgs\": \"-log \\\"x\\\" \\\\\",\n"
              "  \"afterLaunch\": \"minimize\",\n  \"closeToTray\": false,\n  \"autoUpdate\": true\n}");
    // Only settings.json is left; no temporary remains from the write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "cfg"), fs::directory_iterator()), 1);
    EXPECT_EQ(load_settings(dir / "cfg" / "settings.json", files()), settings);
}

// Every field written and read back, in both written forms, with a value that is not its default: a field whose
// reader and writer disagree on the key or the member comes back wrong.
TEST(SettingsTest, EveryFieldComesBackFromBothWrittenForms) {
    // Positional, in field order: library, channel, workers, limitMbps, windowMode, extraArgs,
    // afterLaunch, closeToTray, autoUpdate.
    const Settings settings{"/srv/games", "test", 3, 70, "windowed", "-log", "keep", true, false};
    const auto written = nlohmann::json::parse(serialize_settings(settings));
    const auto defaults = nlohmann::json::parse(serialize_settings(default_settings()));
    ASSERT_EQ(written.size(), defaults.size());
    // No value may equal its default, or a round trip that lost that key would still pass.
    for (const auto& [key, value] : written.items()) EXPECT_NE(value, defaults.at(key)) << key;
    // Every value is already within its range, so sanitizing changes nothing.
    EXPECT_EQ(sanitize_settings(settings), settings);
    // Both settings_file_text and serialize_settings are read back, so the file's form and the
    // page's form are each checked.
    EXPECT_EQ(settings_from_json(settings_file_text(settings)), settings);
    EXPECT_EQ(settings_from_json(serialize_settings(settings)), settings);
    EXPECT_EQ(settings_from_value(nlohmann::json::parse(serialize_settings(settings))), settings);
}

class SaveSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { h.start(); }
    Answer save(const Settings& settings) {
        // The command takes the settings as the "settings" member of its argument object.
        return h.call("save_settings", R"({"settings":)" + serialize_settings(settings) + "}");
    }
    Harness h;
};

TEST_F(SaveSettingsTest, StoresTheSanitizedSettingsAndAppliesTheLimitAtOnce) {
    auto settings = with([](Settings& s) {
        // Sanitizing brings this down to 16, the value checked below.
        s.workers = 40;
        s.limitMbps = 50;
        s.channel = "beta";
    });
    auto answer = save(settings);
    ASSERT_TRUE(answer.ok) << answer.body;
    const Settings stored = sanitize_settings(settings);
    EXPECT_EQ(stored.workers, 16u);
    // The answer is the stored settings in object form, the same text serialize_settings gives.
    EXPECT_EQ(answer.body, serialize_settings(stored));
    EXPECT_TRUE(answer.body.starts_with(R"({"library":")"));
    EXPECT_EQ(load_settings(h.state().settingsPath, files()), stored);
    EXPECT_EQ(settings_snapshot(h.state()), stored);
    // 50 Mbps is 50,000,000 bits per second, which is 6,250,000 bytes per second.
    EXPECT_EQ(h.state().limiter->rate(), 6'250'000u);
}

TEST_F(SaveSettingsTest, TheLibraryStaysWhileADownloadRuns) {
    h.state().job.set(Job{"live", "install", hy::core::make_cancel_flag()});
    auto same = with([](Settings& s) { s.limitMbps = 10; });
    EXPECT_TRUE(save(same).ok);
    // 10 Mbps gives 1,250,000 bytes per second, applied while the job runs.
    EXPECT_EQ(h.state().limiter->rate(), 1'250'000u) << "a running download is slowed at once";

    auto moved = with([](Settings& s) {
        s.library = "/srv/elsewhere";
        s.limitMbps = 20;
    });
    // With a job set, a library change is refused as a whole. The 20 Mbps limit sent with it is
    // neither stored nor applied, and the file, the snapshot and the limiter keep the previous
    // save.
    EXPECT_EQ(save(moved), (Answer{false, "Stop the download before moving the game library."}));
    EXPECT_EQ(load_settings(h.state().settingsPath, files()), sanitize_settings(same));
    EXPECT_EQ(settings_snapshot(h.state()), sanitize_settings(same));
    EXPECT_EQ(h.state().limiter->rate(), 1'250'000u);

    h.state().job.set(std::nullopt);
    // With no job running, the same settings now save.
    EXPECT_TRUE(save(moved).ok);
    EXPECT_EQ(settings_snapshot(h.state()).library, "/srv/elsewhere");
}

TEST_F(SaveSettingsTest, AFailedWriteChangesNothing) {
    // A file standing where the configuration folder was makes the write fail.
    fs::remove_all(h.config());
    hy::test::write_file(h.config(), "a file where the configuration folder was");
    auto answer = save(with([](Settings& s) { s.limitMbps = 50; }));
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(answer.body.starts_with("Could not save settings: ")) << answer.body;
    // The rate and the limit keep their values from start, 0, so nothing from the failed save was
    // applied.
    EXPECT_EQ(h.state().limiter->rate(), 0u);
    EXPECT_EQ(settings_snapshot(h.state()).limitMbps, 0u);
}

// The save goes through the file system the launcher was given. On a full disk or a failed rename the player reads
// the system's reason, and the file, the settings in use and the bandwidth limit stay as they were.
TEST(SaveSettingsFailingDiskTest, AFullDiskOrAFailedRenameKeepsTheSavedSettings) {
    struct Case {
        const char* name;
        std::function<void(hy::test::FaultyFiles&)> fault;
        std::string answer;
    };
    // Each expected answer carries the system's message and its error number.
    const std::vector<Case> cases = {
        {"a full disk", [](hy::test::FaultyFiles& f) { f.diskBytes = 0; },
         "Could not save settings: No space left on device (os error 28)"},
        {"a failed rename", [](hy::test::FaultyFiles& f) { f.failRenameTo = "settings.json"; },
         "Could not save settings: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hy::test::FaultyFiles files;
        Harness h;
        h.use_files(files);
        h.start();
        const auto save = [&](const Settings& settings) {
            return h.call("save_settings", R"({"settings":)" + serialize_settings(settings) + "}");
        };
        const Settings saved = with([](Settings& s) { s.limitMbps = 20; });
        // A first save at 20 Mbps succeeds, and its file is the baseline the failed save must
        // leave.
        ASSERT_TRUE(save(saved).ok);
        const std::string file = hy::test::read_file(h.state().settingsPath);

        // The fault is set only after the good save, so only the second save meets it.
        c.fault(files);
        EXPECT_EQ(save(with([](Settings& s) { s.limitMbps = 50; })), (Answer{false, c.answer}));
        EXPECT_EQ(hy::test::read_file(h.state().settingsPath), file);
        // The temporary a save writes through must be gone after the failure.
        EXPECT_FALSE(fs::exists(hy::core::atomic_temp_path(h.state().settingsPath)));
        EXPECT_EQ(settings_snapshot(h.state()), sanitize_settings(saved));
        // 20 Mbps, from the last good save, is still the applied rate.
        EXPECT_EQ(h.state().limiter->rate(), hy::client::mbps_to_bytes_per_second(20));
    }
}

// A settings.json the launcher could not read (it started on the defaults) is kept beside the new one at the first
// save, replacing an older kept copy of any kind, and one log line says where it went.
TEST(SettingsKeptTest, AnUnreadableFileIsKeptBesideTheNewOne) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool folder;
    };
    // 300 bytes from random_bytes, for a file that does not parse.
    const std::string bytes = random_bytes(300, 7);
    const auto write = [](std::string text) { return [text](const fs::path& p) { hy::test::write_file(p, text); }; };
    const std::vector<Case> cases = {
        {"random bytes", write(bytes), false},
        {"cut short", write(R"({"library":"/srv/ga)"), false},
        {"wrong types", write(R"({"workers":"4","library":"/srv/games"})"), false},
        {"a key twice", write(R"({"channel":"test","channel":"live"})"), false},
        {"empty", write(""), false},
        {"a folder", [](const fs::path& p) { hy::test::write_file(p / "notes.txt", "mine"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const fs::path file = h.config() / "settings.json";
        const fs::path kept = h.config() / "settings.json.unreadable";
        c.make(file);
        // A folder has no text to compare.
        const std::string original = c.folder ? "" : hy::test::read_file(file);
        // An older kept copy of the other kind: a folder where a file comes, a file where a folder comes.
        if (c.folder) {
            hy::test::write_file(kept, "older");
        } else {
            hy::test::write_file(kept / "older.txt", "older");
        }
        h.start();
        // The unreadable file leaves the launcher on the defaults.
        EXPECT_EQ(settings_snapshot(h.state()), default_settings());

        // Only workers is given, so the other fields take their defaults.
        const auto answer = h.call("save_settings", R"({"settings":{"workers":3}})");
        ASSERT_TRUE(answer.ok) << answer.body;
        EXPECT_EQ(load_settings(file, files()).workers, 3u);
        if (c.folder) {
            EXPECT_EQ(hy::test::read_file(kept / "notes.txt"), "mine");
        } else {
            EXPECT_EQ(hy::test::read_file(kept), original);
        }
        const auto lines = h.state().logger().tail_lines();
        // Exactly one line is in the log: the one that says where the file was kept.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].ends_with(" The settings file could not be read; it was kept as " + kept.string()))
            << lines[0];

        // The next save has nothing to keep.
        ASSERT_TRUE(h.call("save_settings", R"({"settings":{"workers":4}})").ok);
        EXPECT_EQ(h.state().logger().tail_lines().size(), 1u);
        // The folder holds settings.json and the kept copy, nothing else.
        EXPECT_EQ(std::distance(fs::directory_iterator(h.config()), fs::directory_iterator()), 2);
    }

    // A file that reads, even with values out of range, is the launcher's to replace.
    Harness h;
    // Workers 40 reads and clamps to 16, so the file counts as readable and the save overwrites it
    // without keeping or logging.
    hy::test::write_file(h.config() / "settings.json", R"({"workers":40})");
    h.start();
    ASSERT_TRUE(h.call("save_settings", R"({"settings":{"workers":5}})").ok);
    EXPECT_FALSE(fs::exists(h.config() / "settings.json.unreadable"));
    EXPECT_TRUE(h.state().logger().tail_lines().empty());
}

// A library whose path is not UTF-8 reaches the page with U+FFFD in its place, and the page sends that text back
// with every save. It still names the same folder: now, during a download, and at the next start.
TEST(SettingsLibraryTest, ALibrarySentBackAsItWasShownKeepsItsPath) {
    for (const bool selftest : {false, true}) {
        SCOPED_TRACE(selftest ? "the self-test library" : "the default library");
        Harness h;
        // The 0xFF byte makes the path invalid UTF-8.
        const fs::path odd = h.home() / "data-\xff";
        // The self-test run derives its library from the report's folder, and the default run from
        // XDG_DATA_HOME. Both put the odd byte into the library path.
        if (selftest) {
            set_env("HY_LAUNCHER_SELFTEST", (odd / "run.json").string());
        } else {
            set_env("XDG_DATA_HOME", odd.string());
        }
        h.start();
        const std::string path = settings_snapshot(h.state()).library;
        ASSERT_TRUE(path.starts_with(odd.string())) << path;

        nlohmann::json shown = nlohmann::json::parse(serialize_settings(settings_snapshot(h.state())));
        // The page's text has U+FFFD where the byte was.
        ASSERT_TRUE(shown["library"].get<std::string>().starts_with((h.home() / "data-\uFFFD").string()));
        const auto save = [&](const char* extraArgs) {
            shown["extraArgs"] = extraArgs;
            return h.call("save_settings", nlohmann::json{{"settings", shown}}.dump());
        };
        // Sent back with the replacement character, the library still names the original path,
        // byte for byte.
        ASSERT_TRUE(save("-log").ok);
        EXPECT_EQ(settings_snapshot(h.state()).library, path);
        EXPECT_EQ(settings_snapshot(h.state()).extraArgs, "-log");
        h.state().job.set(Job{"live", "install", hy::core::make_cancel_flag()});
        EXPECT_TRUE(save("-log -x").ok) << "the same library, not a move, while a download runs";
        h.state().job.set(std::nullopt);
        EXPECT_EQ(settings_snapshot(h.state()).library, path);
        // In the default run the saved file holds the original path as well.
        if (!selftest) {
            EXPECT_EQ(load_settings(h.state().settingsPath, files()).library, path);
        }

        // Another folder is still a move.
        shown["library"] = (h.home() / "elsewhere").string();
        ASSERT_TRUE(save("").ok);
        EXPECT_EQ(settings_snapshot(h.state()).library, (h.home() / "elsewhere").string());
    }
}

// A save that stops part way, as on a full disk (here the process may not grow a file beyond 16 bytes), keeps
// the old settings and leaves no temporary beside them.
TEST_F(SaveSettingsTest, ASaveThatStopsPartWayLeavesNoTemporary) {
    // This save is the baseline the failed one must keep.
    ASSERT_TRUE(save(with([](Settings& s) { s.workers = 2; })).ok);
    const std::string before = hy::test::read_file(h.state().settingsPath);
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &own), 0);
    // Lowering the soft limit to 16 needs a hard limit of at least 16. With a smaller hard limit
    // setrlimit would fail, so the test is skipped.
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 16) GTEST_SKIP() << "the file size limit is already tiny";
    // Ignored, so writing past the limit fails the write with EFBIG instead of ending the process
    // with the signal.
    const auto handler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops; the hard limit stays, so the old soft limit can be restored
    // afterwards.
    const rlimit tiny{16, own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const Answer answer = save(with([](Settings& s) { s.workers = 3; }));
    ::setrlimit(RLIMIT_FSIZE, &own);
    ::signal(SIGXFSZ, handler);
    // The serialized settings exceed 16 bytes, so the write stops part way with error 27.
    EXPECT_EQ(answer, (Answer{false, "Could not save settings: File too large (os error 27)"}));
    EXPECT_EQ(hy::test::read_file(h.state().settingsPath), before);
    // The temporary name this save writes through.
    EXPECT_FALSE(fs::exists(h.config() / "settings.tmp-write"));
    // The settings in memory keep workers at 2.
    EXPECT_EQ(settings_snapshot(h.state()).workers, 2u);
}

TEST(SettingsSetupTest, TheLoadedLimitSetsTheLimiterAndSelfTestKeepsTheWindow) {
    Harness h;
    hy::test::write_file(h.config() / "settings.json", R"({"limitMbps":10000,"afterLaunch":"tray"})");
    h.start();
    // 10000 Mbps, the top of the range, is 1,250,000,000 bytes per second.
    EXPECT_EQ(h.state().limiter->rate(), 1'250'000'000u);
    EXPECT_EQ(settings_snapshot(h.state()).afterLaunch, "tray");

    Harness selftest;
    const auto report = selftest.home() / "run.json";
    // In self-test mode the settings are read from "run.config" beside the report file.
    hy::test::write_file(selftest.home() / "run.config" / "settings.json", R"({"afterLaunch":"tray","workers":3})");
    set_env("HY_LAUNCHER_SELFTEST", report.string());
    selftest.start();
    const auto settings = settings_snapshot(selftest.state());
    // Self-test replaces afterLaunch with "keep", while other fields such as workers still come
    // from the file.
    EXPECT_EQ(settings.afterLaunch, "keep");
    EXPECT_EQ(settings.workers, 3u);
    EXPECT_EQ(hy::test::read_file(selftest.home() / "run.config" / "settings.json"),
              R"({"afterLaunch":"tray","workers":3})")
        << "the replaced values stay in memory";
}

}  // namespace
}  // namespace hy::app::test
