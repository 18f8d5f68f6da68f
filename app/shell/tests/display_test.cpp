// The GTK shell as a person meets it, under Xvfb: the probe page loads from app://, the policy blocks an inline
// script and an outside image while the page's own files load, commands round-trip and events arrive; the
// window is centred and dark, drags from its drag regions only, and a real click reaches the page; a second start
// hands over and leaves one process, also while silent senders hold connections; the tray icon answers a left
// click and its menu quits; no connection leaves the web view whatever the page does; a page whose process ends is
// loaded again; WebKit stores nothing in the folder the program was started from; the loop's end ends the process
// even while other threads still use the shell.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "display_support.hpp"
#include "hy/context/config.hpp"
#include "hy/shell/shell.hpp"
#include "hy/shell/single_instance.hpp"

namespace hy::shell::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

bool has_text(const std::string& text) { return !text.empty(); }

// The mean lightness (0 black to 1 white) of a part of a screenshot.
double lightness(const fs::path& shot, int x, int y, int width, int height) {
    auto mean =
        run_command("convert '" + shot.string() + "' -crop " + std::to_string(width) + "x" + std::to_string(height) +
                    "+" + std::to_string(x) + "+" + std::to_string(y) + " -colorspace gray -format '%[fx:mean]' info:");
    return mean.code == 0 ? std::atof(mean.out.c_str()) : -1;
}

// The colour of one pixel of the screen, as "#RRGGBB", once it is `colour` or when `limit` has passed.
std::string wait_for_colour(int x, int y, const std::string& colour, const std::string& shot,
                            std::chrono::milliseconds limit = kHangLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const fs::path taken = screenshot(shot);
        auto pixel = run_command("convert '" + taken.string() + "' -crop 1x1+" + std::to_string(x) + "+" +
                                 std::to_string(y) + " -depth 8 txt:- | tail -n1 | grep -o '#[0-9A-F]\\{6\\}'");
        if (pixel.out == colour || std::chrono::steady_clock::now() >= deadline) return pixel.out;
        std::this_thread::sleep_for(200ms);
    }
}

// Short, as it names a socket file in the runtime folder and such paths are limited to about 100 bytes.
std::string unique_name() {
    static std::atomic<int> probes = 0;
    return "test.hy.probe." + std::to_string(::getpid()) + "." + std::to_string(++probes);
}

struct Probe {
    TempFolder folder;
    fs::path report = folder.path() / "report.json";
    fs::path log = folder.path() / "probe.log";
    fs::path errors = folder.path() / "stderr.txt";  // the first instance's standard error
    std::string name = unique_name();

    ~Probe() {
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "the probe's standard error:\n%s", read_text(errors).c_str());
    }

    std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const {
        more["HY_PROBE_REPORT"] = report.string();
        more["HY_PROBE_LOG"] = log.string();
        more["HY_PROBE_NAME"] = name;
        return more;
    }
    std::unique_ptr<Child> start(std::map<std::string, std::string> more = {}, std::vector<std::string> args = {},
                                 const fs::path& cwd = {}) {
        args.insert(args.begin(), HY_PROBE_PATH);
        return std::make_unique<Child>(args, env(std::move(more)), errors, cwd);
    }
    json wait_report(std::chrono::milliseconds limit = kHangLimit) {
        auto text = wait_for_file(report, limit, has_text);
        EXPECT_TRUE(text) << "no report from the page";
        return text ? json::parse(*text) : json();
    }
    // The log only grows. A wait for a line looks at what it gained since the last mark, so that a line an earlier
    // step wrote never answers for the step that follows the mark.
    void mark() { marked = read_text(log).size(); }
    bool logged(const std::string& line, std::chrono::milliseconds limit = kHangLimit) {
        return wait_until([&] { return read_text(log).find(line, marked) != std::string::npos; }, limit);
    }
    std::size_t marked = 0;
};

TEST(DisplayTest, ThePageLoadsUnderItsPolicyAndTalksToTheShell) {
    Probe probe;
    auto app = probe.start();
    json report = probe.wait_report();
    EXPECT_EQ(app->wait(kHangLimit), 0);

    EXPECT_EQ(report["hyshell"], "object");
    EXPECT_EQ(report["origin"], "app://localhost");
    EXPECT_EQ(report["secure"], true);
    EXPECT_EQ(report["inlineScriptRan"], false);
    EXPECT_EQ(report["inlineStyle"], "rgb(1, 2, 3)");
    EXPECT_EQ(report["localImage"], true);
    EXPECT_EQ(report["outsideImage"], false);

    auto ok = [](const json& value) { return json{{"ok", true}, {"value", value}}; };
    auto rejected = [](const std::string& text) { return json{{"ok", false}, {"error", text}}; };
    EXPECT_EQ(report["echo"], ok({{"text", "h\u00e9llo \"q\" \u2603"}}));
    EXPECT_EQ(report["noArgs"], ok(json::object()));
    EXPECT_EQ(report["later"], ok("later"));
    EXPECT_EQ(report["rejected"], rejected("it failed"));
    EXPECT_EQ(report["notFound"], rejected("Command Echo not found"));
    EXPECT_EQ(report["dropped"], rejected(std::string(Reply::kUnansweredText)));
    EXPECT_EQ(report["refused"], rejected("The page may not use shell:dialog.open."));
    EXPECT_EQ(report["badArgs"], rejected("invalid args for command `echo`: the arguments must be one object"));

    EXPECT_EQ(report["ticks"], json::parse(R"([{"n":0},{"n":1},{"n":2}])"));  // none after unlisten
    EXPECT_EQ(report["tocks"], 2);

    std::set<std::string> blocked;
    for (auto& violation : report["violations"]) blocked.insert(violation["directive"].get<std::string>());
    EXPECT_TRUE(blocked.contains("script-src-elem") || blocked.contains("script-src")) << report["violations"];
    EXPECT_TRUE(blocked.contains("img-src")) << report["violations"];
}

TEST(DisplayTest, TheWindowIsCentredDarkAndDragsFromItsDragRegionsOnly) {
    Probe probe;
    auto app = probe.start({{"HY_PROBE_STAY", "1"}});
    json report = probe.wait_report();
    auto window = find_window("Halcyra", kHangLimit);
    ASSERT_TRUE(window);
    auto start = window_geometry(*window);
    ASSERT_TRUE(start);
    // The X window may carry an invisible client-side margin (resize edges, shadow) around the 1280 x 760 page.
    const int margin = (start->width - 1280) / 2;
    EXPECT_GE(margin, 0);
    EXPECT_LE(margin, 32);
    EXPECT_EQ(start->width - 1280, start->height - 760);
    EXPECT_EQ(start->x + start->width / 2, 1400 / 2);
    EXPECT_EQ(start->y + start->height / 2, 900 / 2);

    // Below the page's text the window shows the launcher's background colour, once it is drawn.
    // Xvfb has no GPU: the page is drawn by WebKit's software path, and it is drawn (below).
    EXPECT_NE(read_text(probe.errors).find("the page is drawn in software"), std::string::npos)
        << read_text(probe.errors);
    EXPECT_EQ(wait_for_colour(start->x + 1200, start->y + 700, "#04090D", "probe-window"), "#04090D");

    // A person's drag: the pointer moves on in small steps while the button is held. A drag has been taken once
    // the window stands where it leaves it; a press that is not to move the window, once the page has seen the
    // button's release where the pointer let go (the moves before it were handled before it; a window move would
    // have kept the release from the page). Answers the offset the window moved by.
    auto press_and_move = [&](const json& at, int dx, int dy, std::pair<int, int> expected) {
        probe.mark();
        auto before = window_geometry(*window).value();
        const int x = before.x + margin + at["x"].get<int>(), y = before.y + margin + at["y"].get<int>();
        std::string steps;
        for (int step = 1; step <= 8; ++step)
            steps += " mousemove " + std::to_string(x + dx * step / 8) + " " + std::to_string(y + dy * step / 8) +
                     " sleep 0.05";
        run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                    " sleep 0.2 mousedown 1 sleep 0.3" + steps + " sleep 0.3 mouseup 1");
        std::pair<int, int> moved;
        wait_until([&] {
            auto after = window_geometry(*window).value();
            moved = {after.x - before.x, after.y - before.y};
            const std::string released = "released at " + std::to_string(at["x"].get<int>() + dx) + " " +
                                         std::to_string(at["y"].get<int>() + dy) + "\n";
            return expected == std::pair(0, 0) ? probe.logged(released, 0ms) : moved == expected;
        });
        return moved;
    };
    const auto& rects = report["rects"];
    auto now = window_geometry(*window).value();
    probe.mark();
    run_command("xdotool mousemove " + std::to_string(now.x + margin + rects["clicker"]["x"].get<int>()) + " " +
                std::to_string(now.y + margin + rects["clicker"]["y"].get<int>()) +
                " sleep 0.2 mousedown 1 sleep 0.15 mouseup 1");
    EXPECT_TRUE(probe.logged("clicked"));
    EXPECT_EQ(press_and_move(rects["brand"], 120, 60, {120, 60}), std::pair(120, 60)) << "a marked element drags";
    EXPECT_EQ(press_and_move(rects["button"], 80, 40, {0, 0}), std::pair(0, 0)) << "a button in the title bar does not";
    EXPECT_EQ(press_and_move(rects["plain"], 80, 40, {0, 0}), std::pair(0, 0)) << "an unmarked child does not";
    EXPECT_EQ(press_and_move(rects["deep"], -100, -50, {-100, -50}), std::pair(-100, -50))
        << "a child of a deep region drags";

    // The page's dropdown list is GTK's menu, drawn in its dark variant like the page; Escape closes it.
    now = window_geometry(*window).value();
    const auto shown = visible_windows();
    run_command("xdotool mousemove " + std::to_string(now.x + margin + rects["choice"]["x"].get<int>()) + " " +
                std::to_string(now.y + margin + rects["choice"]["y"].get<int>()) +
                " sleep 0.2 mousedown 1 sleep 0.15 mouseup 1");
    auto list = wait_menu(shown);
    ASSERT_TRUE(list) << "the dropdown list did not open";
    // Three choices of text on the list's own colour.
    auto dropdown = wait_painted(*list, 8, "probe-dropdown");
    ASSERT_TRUE(dropdown) << "the dropdown list was not drawn";
    const auto area = window_geometry(*list).value();
    EXPECT_LT(lightness(*dropdown, area.x, area.y, area.width, area.height), 0.35) << "the open dropdown list is dark";
    run_command("xdotool key Escape");
    EXPECT_TRUE(wait_until([&] { return std::ranges::count(visible_windows(), *list) == 0; }))
        << "Escape did not close the list";

    // After a drag the page still takes clicks.
    probe.mark();
    auto moved = window_geometry(*window).value();
    run_command("xdotool mousemove " + std::to_string(moved.x + margin + rects["clicker"]["x"].get<int>()) + " " +
                std::to_string(moved.y + margin + rects["clicker"]["y"].get<int>()) +
                " sleep 0.2 mousedown 1 sleep 0.15 mouseup 1");
    EXPECT_TRUE(probe.logged("clicked")) << "a click after dragging";
}

// A start the user is to see shows its window, painted dark, while setup still runs (here it is held until the
// test lets it go); a start that is to stay hidden (a self-test run) shows nothing until setup decides.
TEST(DisplayTest, AStartShowsItsPaintedWindowBeforeSetupEnds) {
    struct Case {
        const char* name;
        bool at_once;
        const char* busy_ms;  // how long the loop's first turn takes, as on a loaded machine
    };
    for (const Case& c : {Case{"shown at once", true, nullptr}, Case{"shown at once on a busy machine", true, "1500"},
                          Case{"hidden until setup", false, nullptr}}) {
        SCOPED_TRACE(c.name);
        const bool at_once = c.at_once;
        Probe probe;
        const fs::path release = probe.folder.path() / "release-setup";
        std::map<std::string, std::string> env{{"HY_PROBE_STAY", "1"}, {"HY_PROBE_HOLD_SETUP", release.string()}};
        if (at_once) env["HY_PROBE_AT_ONCE"] = "1";
        if (c.busy_ms != nullptr) env["HY_PROBE_BUSY_START_MS"] = c.busy_ms;
        auto app = probe.start(env);
        ASSERT_TRUE(probe.logged("setup held"));
        // A window shown at once was shown and drawn before setup began, and setup holds the loop: nothing the
        // program does changes the screen now, so a window that shows the colour late was drawn in time.
        auto window = find_window("Halcyra", at_once ? kHangLimit : 0ms);
        EXPECT_EQ(window.has_value(), at_once);
        if (window) {
            auto area = window_geometry(*window);
            ASSERT_TRUE(area);
            // The window's inside is the launcher's background colour: drawn, not a hole onto the black screen.
            EXPECT_EQ(wait_for_colour(area->x + 600, area->y + 400, "#04090D", "probe-before-setup"), "#04090D");
        }
        std::ofstream(release).flush();
        EXPECT_TRUE(probe.logged("ready"));
        EXPECT_TRUE(find_window("Halcyra", kHangLimit)) << "the window shows once setup has shown it";
    }
}

TEST(DisplayTest, UnderAWindowManagerTheBorderResizesTheWindowAndItMaximises) {
    TempFolder folder;
    Child openbox({"/usr/bin/openbox", "--sm-disable"}, {}, folder.path() / "openbox.err");
    ASSERT_TRUE(wait_until([] {
        return run_command("xprop -root _NET_SUPPORTING_WM_CHECK").out.find("window id") != std::string::npos;
    })) << "openbox did not start";
    Probe probe;
    auto app = probe.start({{"HY_PROBE_STAY", "1"}});
    json report = probe.wait_report();
    auto window = find_window("Halcyra", kHangLimit);
    ASSERT_TRUE(window);
    // The window's place and size once `settled` accepts them (or the last seen, when it never does).
    auto geometry_when = [&](const std::function<bool(const Geometry&)>& settled) {
        Geometry seen;
        wait_until([&] {
            seen = window_geometry(*window).value();
            return settled(seen);
        });
        return seen;
    };
    // The button is held at (x, y) until the window has followed, then let go. A hand holding a button never keeps
    // the pointer quite still: a window manager that begins the move or resize late, as on a busy machine, follows
    // only the motion after it began, so the pointer twitches a pixel and comes back while the person waits.
    auto release_when = [&](int x, int y, const std::function<bool(const Geometry&)>& settled) {
        Geometry seen;
        wait_until([&] {
            run_command("xdotool mousemove " + std::to_string(x - 1) + " " + std::to_string(y - 1) + " mousemove " +
                        std::to_string(x) + " " + std::to_string(y));
            seen = window_geometry(*window).value();
            return settled(seen);
        });
        run_command("xdotool mouseup 1");
        return seen;
    };
    auto drag_corner = [&](int dx, int dy, int width, int height) {
        const auto at = window_geometry(*window).value();
        const int x = at.x + at.width - 2, y = at.y + at.height - 2;
        std::string steps;
        for (int step = 1; step <= 10; ++step)
            steps += " mousemove " + std::to_string(x + dx * step / 10) + " " + std::to_string(y + dy * step / 10) +
                     " sleep 0.08";
        run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                    " sleep 0.3 mousedown 1 sleep 0.15" + steps);
        return release_when(x + dx, y + dy, [&](const Geometry& g) { return g.width == width && g.height == height; });
    };
    // The window moves near the screen's top left corner first: the window manager keeps it on the screen.
    const auto rects = report["rects"];
    const auto centred = window_geometry(*window).value();
    const int brand_x = centred.x + rects["brand"]["x"].get<int>(),
              brand_y = centred.y + rects["brand"]["y"].get<int>();
    const int corner_x = brand_x - centred.x + 10, corner_y = brand_y - centred.y + 10;
    run_command("xdotool mousemove " + std::to_string(brand_x) + " " + std::to_string(brand_y) +
                " sleep 0.3 mousedown 1 sleep 0.15 mousemove " + std::to_string(brand_x - 20) + " " +
                std::to_string(brand_y - 20) + " sleep 0.1 mousemove " + std::to_string(corner_x) + " " +
                std::to_string(corner_y));
    const auto start = release_when(corner_x, corner_y, [](const Geometry& g) { return g.x < 40; });
    EXPECT_EQ(start.width, 1280);
    EXPECT_EQ(start.height, 760);
    EXPECT_LT(start.x, 40);
    auto larger = drag_corner(100, 80, 1380, 840);
    EXPECT_EQ(larger.width, 1380);
    EXPECT_EQ(larger.height, 840);
    EXPECT_EQ(larger.x, start.x) << "the window keeps its place";
    // A person takes the corner again once the page fills the larger window: on a busy machine the window can be
    // larger before the launcher has taken its new size, and a press in the new part reaches no part of the page.
    EXPECT_TRUE(probe.logged("size 1380x840"));
    screenshot("probe-resized");
    auto smallest = drag_corner(-800, -600, 1024, 640);
    EXPECT_EQ(smallest.width, 1024) << "never narrower than the minimum";
    EXPECT_EQ(smallest.height, 640) << "never lower than the minimum";

    // A double press on a drag region maximises; the page, asking on its resize, learns it; again restores.
    auto double_press_brand = [&] {
        const auto at = window_geometry(*window).value();
        run_command("xdotool mousemove " + std::to_string(at.x + rects["brand"]["x"].get<int>()) + " " +
                    std::to_string(at.y + rects["brand"]["y"].get<int>()) + " sleep 0.3 click --repeat 2 --delay 80 1");
    };
    double_press_brand();
    EXPECT_TRUE(probe.logged("maximized true"));
    const auto maximised = geometry_when([](const Geometry& g) { return g.width == 1400 && g.height == 900; });
    EXPECT_EQ(maximised.width, 1400);
    EXPECT_EQ(maximised.height, 900);
    screenshot("probe-maximised");
    probe.mark();
    double_press_brand();
    EXPECT_TRUE(probe.logged("maximized false"));
    EXPECT_EQ(geometry_when([](const Geometry& g) { return g.width == 1024; }).width, 1024);
}

TEST(DisplayTest, ASecondStartHandsOverAndSixStartsLeaveOne) {
    Probe probe;
    auto first = probe.start({{"HY_PROBE_STAY", "1"}});
    probe.wait_report();

    // The second start needs no display: it hands over before it touches GTK.
    const auto began = std::chrono::steady_clock::now();
    Child second({HY_PROBE_PATH, "--from-second", "été"}, probe.env({{"DISPLAY", ""}}));
    EXPECT_EQ(second.wait(kHangLimit), 0);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(probe.logged("second-instance "));
    auto line = read_text(probe.log);
    auto message = json::parse(line.substr(line.find("second-instance ") + 16, line.find('\n', line.find("second-"))));
    EXPECT_EQ(message["argv"], json::array({HY_PROBE_PATH, "--from-second", "été"}));
    EXPECT_EQ(message["cwd"], fs::current_path().string());
    EXPECT_TRUE(first->running());
    std::printf("second start to exit: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

    first->kill();
    std::vector<std::unique_ptr<Child>> starts;
    for (int i = 0; i < 6; ++i) starts.push_back(probe.start({{"HY_PROBE_STAY", "1"}}));
    auto settled = settle(starts);
    EXPECT_EQ(settled.handed_over, 5);
    EXPECT_EQ(settled.running, 1);
}

// The silent senders' time runs far past the test, so that the hand-over can come only past them, never after
// they were given up, however slow the machine.
TEST(DisplayTest, SilentSendersHoldUpNeitherTheLoopNorASecondStart) {
    Probe probe;
    auto first = probe.start({{"HY_PROBE_STAY", "1"}, {"HY_PROBE_SENDER_LIMIT_S", "3600"}});
    probe.wait_report();
    auto socket = instance_socket_path(probe.name);
    ASSERT_TRUE(socket) << socket.error();

    // Eight of this user's connections that never send anything.
    std::vector<int> silent;
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket->c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        silent.push_back(fd);
    }
    // While they wait, a second start is taken and the loop runs its handler.
    Child second({HY_PROBE_PATH, "--past-silent-senders"}, probe.env({{"DISPLAY", ""}}));
    EXPECT_EQ(second.wait(kHangLimit), 0);
    EXPECT_TRUE(probe.logged("--past-silent-senders"));
    for (const int fd : silent) {
        pollfd dropped{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&dropped, 1, 0), 0) << "the hand-over came only after a silent sender was given up";
        ::close(fd);
    }
    EXPECT_TRUE(first->running());
}

TEST(DisplayTest, TheTrayIconShowsTheWindowAndItsMenuQuits) {
    Child trayer({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                  "--SetDockType", "true", "--expand", "false", "--transparent", "false"});
    auto panel_window = find_window("panel", kHangLimit, 1);
    ASSERT_TRUE(panel_window) << "trayer did not start";
    Probe probe;
    auto app = probe.start({{"HY_PROBE_STAY", "1"}, {"HY_PROBE_HIDDEN", "1"}, {"HY_PROBE_TRAY", "1"}});
    ASSERT_TRUE(probe.logged("ready"));
    // The icon, once embedded, is a small window of the launcher's name showing inside the panel.
    std::optional<Geometry> icon_area;
    ASSERT_TRUE(wait_until([&] {
        const auto panel = window_geometry(*panel_window);
        for (const auto& id : visible_windows("Halcyra")) {
            const auto area = window_geometry(id);
            if (panel && area && area->width < 200 && area->x >= panel->x && area->y >= panel->y &&
                area->x + area->width <= panel->x + panel->width && area->y + area->height <= panel->y + panel->height)
                icon_area = area;
        }
        return icon_area.has_value();
    })) << "the icon did not show in the panel";
    // Setup ended before the icon could embed: a window it had shown would be showing by now.
    EXPECT_FALSE(find_window("Halcyra", 0ms)) << "the window starts hidden";

    const std::string icon = std::to_string(icon_area->x + icon_area->width / 2) + " " +
                             std::to_string(icon_area->y + icon_area->height / 2);
    run_command("xdotool mousemove " + icon + " sleep 0.3 mousedown 1 sleep 0.15 mouseup 1");
    EXPECT_TRUE(probe.logged("icon:left"));
    EXPECT_TRUE(find_window("Halcyra", kHangLimit)) << "a left click shows the window";
    screenshot("tray-and-window");

    const auto shown = visible_windows();
    run_command("xdotool mousemove " + icon + " sleep 0.3 mousedown 3 sleep 0.15 mouseup 3");
    // The menu, drawn: two items of text on its colour.
    auto menu = wait_menu(shown);
    ASSERT_TRUE(menu) << "the right click opened no menu";
    auto drawn = wait_painted(*menu, 8, "tray-menu");
    ASSERT_TRUE(drawn) << "the tray menu was not drawn";
    const auto menu_area = window_geometry(*menu).value();
    EXPECT_LT(lightness(*drawn, menu_area.x, menu_area.y, menu_area.width, menu_area.height), 0.35)
        << "the tray menu is drawn in GTK's dark variant";
    run_command("xdotool key Down sleep 0.2 key Down sleep 0.2 key Return");
    EXPECT_TRUE(probe.logged("menu:quit"));
    EXPECT_EQ(app->wait(kHangLimit), 0);
    // The right click only opened the menu: the one item taken is the one chosen with the keys.
    const std::string log = read_text(probe.log);
    EXPECT_EQ(log.find("menu:"), log.rfind("menu:")) << log;
    // GTK's own complaints about how the shell drives it (an embedded tray icon's window among them).
    const std::string errors = read_text(probe.errors);
    EXPECT_EQ(errors.find("-CRITICAL"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("-WARNING"), std::string::npos) << errors;
}

TEST(DisplayTest, TheFolderDialogAnswersTheChosenFolderOrNothing) {
    Probe probe;
    auto app = probe.start({{"HY_PROBE_STAY", "1"}});
    probe.wait_report();
    const fs::path start = probe.folder.path() / "Library Folder";
    fs::create_directories(start);
    // Without a window manager the keyboard follows the pointer: it goes onto the dialog first. A person types
    // into the dialog once it is drawn and has the keyboard: the dialog that this pick opened, not one that is
    // still going away.
    std::optional<std::string> dialog;
    auto open_dialog = [&](const std::string& folder, const std::string& name) -> std::optional<fs::path> {
        const auto before = visible_windows();
        Child({HY_PROBE_PATH, "--pick", folder}, probe.env()).wait(kHangLimit);
        dialog = find_window("Choose the game library folder", kHangLimit, 200, before);
        if (!dialog) return std::nullopt;
        auto at = window_geometry(*dialog).value();
        run_command("xdotool mousemove " + std::to_string(at.x + at.width / 2) + " " +
                    std::to_string(at.y + at.height / 2) + " windowfocus " + *dialog);
        if (!wait_until([&] { return run_command("xdotool getwindowfocus -f").out == *dialog; })) return std::nullopt;
        return wait_painted(*dialog, 100, name);
    };
    auto shot = open_dialog(start.string(), "folder-dialog");
    ASSERT_TRUE(shot) << "the dialog did not open, take the keyboard and show itself";
    const auto area = window_geometry(*dialog).value();
    EXPECT_LT(lightness(*shot, area.x + area.width / 4, area.y + area.height / 4, area.width / 2, area.height / 2),
              0.35)
        << "the folder chooser is drawn in GTK's dark variant";
    run_command("xdotool key Return");
    EXPECT_TRUE(probe.logged("picked " + start.string() + "\n"));

    ASSERT_TRUE(open_dialog("/no/such/folder", "folder-dialog-again"));
    run_command("xdotool key Escape");
    EXPECT_TRUE(probe.logged("picked null"));
}

// A desktop whose handler of some kinds of address (x-scheme-handler/https, inode/directory...) is a recorder that
// writes what it is given, one per line, to `opened`.
struct RecordingDesktop {
    fs::path opened;
    std::map<std::string, std::string> env;  // the environment of a program on this desktop
};

RecordingDesktop recording_desktop(const fs::path& folder, std::initializer_list<const char*> kinds) {
    const fs::path data = folder / "data", config = folder / "config", recorder = folder / "recorder";
    RecordingDesktop desktop{folder / "opened.txt",
                             {{"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()}}};
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    std::ofstream(recorder) << "#!/bin/sh\necho \"$1\" >> '" << desktop.opened.string() << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(data / "applications" / "recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=recorder\nExec=" << recorder.string() << " %u\nNoDisplay=true\n";
    std::ofstream list(config / "mimeapps.list");
    list << "[Default Applications]\n";
    for (const char* kind : kinds) list << kind << "=recorder.desktop\n";
    return desktop;
}

TEST(DisplayTest, TheOpenerHandsAddressesAndFoldersToTheSystemsHandlers) {
    Probe probe;
    // A recorder registered as the desktop's browser and file manager.
    const auto [opened, desktop] =
        recording_desktop(probe.folder.path(), {"x-scheme-handler/https", "inode/directory"});
    auto app = probe.start([&] {
        auto env = desktop;
        env["HY_PROBE_STAY"] = "1";
        return env;
    }());
    probe.wait_report();
    Child({HY_PROBE_PATH, "--open-url", "https://example.invalid/news?a=1&b=2"}, probe.env(desktop)).wait(kHangLimit);
    EXPECT_TRUE(probe.logged("opened ok"));
    Child({HY_PROBE_PATH, "--open-folder", probe.folder.path().string()}, probe.env(desktop)).wait(kHangLimit);
    auto recorded = wait_for_file(
        opened, kHangLimit, [](const std::string& text) { return std::count(text.begin(), text.end(), '\n') >= 2; });
    ASSERT_TRUE(recorded);
    EXPECT_NE(recorded->find("https://example.invalid/news?a=1&b=2\n"), std::string::npos) << *recorded;
    // The folder reaches the file manager (GIO hands a local folder over as its path).
    EXPECT_NE(recorded->find(probe.folder.path().string() + "\n"), std::string::npos) << *recorded;
}

TEST(DisplayTest, TheProgramEndsWithItsLoopWhileOtherThreadsStillUseTheShell) {
    Probe probe;
    auto app = probe.start({{"HY_PROBE_STAY", "1"}});
    probe.wait_report();
    Child({HY_PROBE_PATH, "--quit-while-busy"}, probe.env()).wait(kHangLimit);
    EXPECT_EQ(app->wait(kHangLimit), 0);
}

// A TCP listener on 127.0.0.1 that counts the connections it accepts.
class ConnectionRecorder {
public:
    ConnectionRecorder() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd wait{listener_, POLLIN, 0};
                if (::poll(&wait, 1, 50) <= 0) continue;
                const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer < 0) continue;
                ++accepted_;
                ::close(peer);
            }
        });
    }
    ~ConnectionRecorder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ = false;
    std::atomic<int> accepted_ = 0;
    std::thread thread_;
};

TEST(DisplayTest, NoConnectionLeavesTheWebViewWhateverThePageDoes) {
    ConnectionRecorder recorder;
    ASSERT_NE(recorder.port(), 0);
    Probe probe;
    // The desktop's browser only writes down what it is given.
    const auto [opened, desktop] = recording_desktop(probe.folder.path(), {"x-scheme-handler/http"});
    auto env = desktop;
    env.insert({{"HY_PROBE_STAY", "1"},
                {"HY_PROBE_PAGE", "net.html"},
                {"HY_PROBE_RECORDER_PORT", std::to_string(recorder.port())}});
    auto app = probe.start(env);
    // The page asks for everything before it reports, and reports once the outside image has failed. What it
    // asked for is counted at the end, after the clicks: no wait stands in for "long enough".
    json report = probe.wait_report();
    EXPECT_EQ(report["origin"], "app://localhost");
    EXPECT_EQ(report["image"], false);
    auto window = find_window("Halcyra", kHangLimit);
    ASSERT_TRUE(window);
    // Now a person clicks both outside links (press, hold, release): the plain one stays in the page, the one for
    // a new window goes to the system's browser, after the plain one was decided.
    for (const char* link : {"plain", "blank"}) {
        probe.mark();
        const auto at = window_geometry(*window).value();
        const int margin = (at.width - 1280) / 2;
        run_command("xdotool mousemove " + std::to_string(at.x + margin + report["rects"][link]["x"].get<int>()) + " " +
                    std::to_string(at.y + margin + report["rects"][link]["y"].get<int>()) +
                    " sleep 0.2 mousedown 1 sleep 0.15 mouseup 1");
        EXPECT_TRUE(probe.logged("clicked")) << "the click on the " << link << " link reached the page";
    }
    const std::string blank = "http://127.0.0.1:" + std::to_string(recorder.port()) + "/blank\n";
    auto handed = wait_for_file(opened, kHangLimit, [](const std::string& text) { return !text.empty(); });
    EXPECT_EQ(handed, blank) << "only the link for a new window goes to the browser";
    screenshot("probe-network");
    EXPECT_EQ(recorder.accepted(), 0) << "connections reached the loopback recorder";

    // The recorder does see a connection that is made.
    const int own = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(recorder.port()));
    EXPECT_EQ(::connect(own, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(own);
    EXPECT_TRUE(wait_until([&] { return recorder.accepted() == 1; }));
}

// Ends the web processes of the program `pid`, as a crash would.
void kill_web_processes(pid_t pid) { run_command("pkill -KILL -P " + std::to_string(pid) + " -f WebKitWebProcess"); }

// The page's process ends (a value posted to the shell too deep for it, or the process killed): the shell logs it and
// loads the page again, which boots as at start; a call that the ended page left in flight is never answered into
// the page loaded after it. Once it has ended more often than the shell allows, the window shows a plain message
// instead, and its Close button closes the window as its close button would.
TEST(DisplayTest, ThePageComesBackAfterItsProcessEnds) {
    Probe probe;
    auto app = probe.start({{"HY_PROBE_STAY", "1"}, {"HY_PROBE_PAGE_RELOADS", "2"}});
    probe.wait_report();
    auto window = find_window("Halcyra", kHangLimit);
    ASSERT_TRUE(window);
    const auto at = window_geometry(*window).value();
    const int margin = (at.width - 1280) / 2;
    // The band in the page's bottom left corner, coloured by the page's load.
    const int band_x = at.x + margin + 120, band_y = at.y + margin + 740;
    EXPECT_EQ(wait_for_colour(band_x, band_y, "#C03030", "probe-boot-1"), "#C03030");
    ASSERT_TRUE(probe.logged("holding boot 1"));

    Child({HY_PROBE_PATH, "--crash-page"}, probe.env()).wait(kHangLimit);
    EXPECT_TRUE(probe.logged("note The page's process crashed; the page is loaded again.\n"));
    EXPECT_TRUE(probe.logged("holding boot 2"));
    EXPECT_EQ(wait_for_colour(band_x, band_y, "#30C030", "probe-boot-2"), "#30C030") << "the page is painted again";
    // The call of the first page is answered first; only the second page's own answer reaches the second page.
    Child({HY_PROBE_PATH, "--answer-held"}, probe.env()).wait(kHangLimit);
    EXPECT_TRUE(probe.logged("held call of boot 2 answered: boot 2\n"));
    EXPECT_EQ(read_text(probe.log).find("answered: boot 1"), std::string::npos) << read_text(probe.log);

    kill_web_processes(app->pid());
    EXPECT_TRUE(probe.logged("holding boot 3"));
    EXPECT_EQ(wait_for_colour(band_x, band_y, "#3030C0", "probe-boot-3"), "#3030C0") << "the page is painted again";

    // One end more than the shell allows here: a plain message in place of the page.
    kill_web_processes(app->pid());
    EXPECT_TRUE(probe.logged(" times within 3600 s, and the page is not loaded again.\n"));
    EXPECT_EQ(wait_for_colour(band_x, band_y, "#04090D", "probe-page-lost"), "#04090D");
    EXPECT_TRUE(app->running());
    // The message's Close button has the keyboard, once the window has it.
    run_command("xdotool mousemove " + std::to_string(at.x + at.width / 2) + " " + std::to_string(at.y + 100) +
                " windowfocus " + *window);
    EXPECT_TRUE(wait_until([&] { return run_command("xdotool getwindowfocus -f").out == *window; }));
    run_command("xdotool key Return");
    EXPECT_TRUE(probe.logged("close"));
    EXPECT_EQ(app->wait(kHangLimit), 0);
    // Not loaded again at any time before the end.
    EXPECT_EQ(read_text(probe.log).find("booted 4"), std::string::npos) << read_text(probe.log);
}

// WebKit keeps what it stores for the page in the folders it is given, or in memory where it is given none it can
// name, and never in the folder the program was started from: not even where the user's data and cache folders are
// named in bytes that are not UTF-8, as WebKit's own choice then lands there.
TEST(DisplayTest, WebKitStoresNothingInTheFolderTheProgramWasStartedFrom) {
    struct Case {
        std::string name;
        std::string data, cache;  // relative to the probe's folder; empty: none given
        bool kept;                // WebKit's files are in the two folders
    };
    const std::vector<Case> cases = {
        {"folders given", "web/data", "web/cache", true},
        {"folders that are not UTF-8", "web\xff/data", "web\xff/cache", false},
        {"no folders", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Probe probe;
        const fs::path started = probe.folder.path() / "started-here";
        fs::create_directories(started);
        std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (probe.folder.path() / "data\xfe").string()},
                                                  {"XDG_CACHE_HOME", (probe.folder.path() / "cache\xfe").string()}};
        if (!c.data.empty()) env["HY_PROBE_WEB_DATA"] = (probe.folder.path() / c.data).string();
        if (!c.cache.empty()) env["HY_PROBE_WEB_CACHE"] = (probe.folder.path() / c.cache).string();
        auto app = probe.start(env, {}, started);
        probe.wait_report();
        EXPECT_EQ(app->wait(kHangLimit), 0);
        std::string written;
        for (const auto& entry : fs::recursive_directory_iterator(started)) written += entry.path().string() + "\n";
        EXPECT_EQ(written, "") << "written into the folder the program was started from";
        if (c.kept) {
            EXPECT_TRUE(fs::exists(probe.folder.path() / c.data / "storage" / "salt"));
            EXPECT_TRUE(fs::exists(probe.folder.path() / c.cache / "hsts-storage.sqlite"));
        } else if (!c.data.empty()) {
            EXPECT_FALSE(fs::exists(fs::path(probe.folder.path() / c.data).parent_path()));
        }
    }
}

// A name server on 127.0.0.1:53 of the test's own network namespace: it records the names it is asked for and answers
// that none of them exists.
class NameRecorder {
public:
    NameRecorder() {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(53);
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd wait{socket_, POLLIN, 0};
                if (::poll(&wait, 1, 50) <= 0) continue;
                unsigned char query[512];
                sockaddr_in from{};
                socklen_t from_size = sizeof from;
                const ssize_t got =
                    ::recvfrom(socket_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
                if (got < 12) continue;
                // The question: labels of a length byte each, up to the empty one, then its type and class.
                const auto size = static_cast<std::size_t>(got);
                std::string name;
                std::size_t at = 12;
                while (at < size && query[at] != 0 && at + 1 + query[at] <= size) {
                    if (!name.empty()) name += '.';
                    name.append(reinterpret_cast<const char*>(query) + at + 1, query[at]);
                    at += 1 + query[at];
                }
                const std::size_t end = std::min(at + 5, size);
                {
                    std::lock_guard lock(mutex_);
                    names_.push_back(name);
                }
                // No such name: the query's header and question, as an answer with nothing in it.
                query[2] = 0x81;
                query[3] = 0x83;
                std::fill(query + 6, query + 12, 0);
                ::sendto(socket_, query, end, 0, reinterpret_cast<sockaddr*>(&from), from_size);
            }
        });
    }
    ~NameRecorder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(socket_);
    }
    const std::string& error() const { return error_; }
    bool asked_for(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return std::find(names_.begin(), names_.end(), name) != names_.end();
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    int socket_ = -1;
    std::string error_;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> names_;  // guarded by mutex_
    std::thread thread_;
};

// `argv` in a mount namespace of its own, where /etc/resolv.conf is `resolv`.
std::vector<std::string> with_resolver(const fs::path& resolv, std::vector<std::string> argv) {
    std::vector<std::string> wrapped = {"/usr/bin/unshare",
                                        "--mount",
                                        "--propagation",
                                        "private",
                                        "/bin/sh",
                                        "-c",
                                        "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                                        resolv.string()};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// The web view looks up no name the page asks for (a name to prefetch, a host to connect to early): the program
// runs with a name server of the test's own, which hears every name looked up through the system's resolver. It hears
// a name looked up beside the program, and the avatars' image host that the page may reach, which the page asks for
// after everything else.
TEST(DisplayTest, NoNameIsLookedUpWhateverThePageDoes) {
    NameRecorder names;
    if (!names.error().empty()) GTEST_SKIP() << "no name server of the test's own on 127.0.0.1:53: " << names.error();
    // The system's resolver asks no name server while the machine has no address but 127.0.0.1 (as the test's own
    // network namespace has not): it is given one more, on the loopback device. Only in a namespace of its own.
    std::error_code error;
    if (fs::read_symlink("/proc/self/ns/net", error) == fs::read_symlink("/proc/1/ns/net", error))
        GTEST_SKIP() << "the test runs in the machine's own network namespace";
    const std::string address = "10.213.0.1/32";
    if (auto added = run_command("ip addr add " + address + " dev lo 2>&1"); added.code != 0)
        GTEST_SKIP() << "no address could be added in the test's network namespace: " << added.out;
    struct Removed {
        std::string address;
        ~Removed() { run_command("ip addr del " + address + " dev lo"); }
    } removed{address};

    Probe probe;
    const fs::path resolv = probe.folder.path() / "resolv.conf";
    std::ofstream(resolv) << "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n";
    // Looked up as the web view's network process does (getaddrinfo with AI_ADDRCONFIG).
    Child({with_resolver(resolv, {"/usr/bin/getent", "ahosts", "beside.hy-probe.test"})}, {}, probe.errors)
        .wait(kHangLimit);
    if (!names.asked_for("beside.hy-probe.test"))
        GTEST_SKIP() << "the system's resolver cannot be pointed at the test's name server here (a mount namespace "
                        "of its own is needed): "
                     << read_text(probe.errors);

    ConnectionRecorder recorder;
    ASSERT_NE(recorder.port(), 0);
    const std::string image_host(hy::context::kImageHost);
    Child app(with_resolver(resolv, {HY_PROBE_PATH}),
              probe.env({{"HY_PROBE_PAGE", "net.html"},
                         {"HY_PROBE_RECORDER_PORT", std::to_string(recorder.port())},
                         {"HY_PROBE_HOST", "prefetch.hy-probe.test"},
                         {"HY_PROBE_IMAGE_HOST", image_host},
                         {"HY_PROBE_STAY", "1"}}),
              probe.errors);
    probe.wait_report();
    EXPECT_TRUE(wait_until([&] { return names.asked_for(image_host); })) << ::testing::PrintToString(names.names());
    EXPECT_FALSE(names.asked_for("prefetch.hy-probe.test")) << ::testing::PrintToString(names.names());
    EXPECT_EQ(recorder.accepted(), 0);
}

TEST(DisplayTest, AFailingSetupStopsTheProgram) {
    Probe probe;
    TempFolder folder;
    auto result =
        run_command(std::string("HY_PROBE_NAME=") + probe.name + " HY_PROBE_FAIL_SETUP=1 " + HY_PROBE_PATH + " 2>&1");
    EXPECT_EQ(result.code, 101);
    // After the line that says how the page is drawn, the failure's own line ends the output.
    EXPECT_EQ(result.out.substr(result.out.rfind('\n') + 1), "Failed to setup app: the probe was told to fail")
        << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
}

}  // namespace
}  // namespace hy::shell::testing
