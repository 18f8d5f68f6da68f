// The desktop shell seam: everything the launcher's back end asks of the desktop. The main window "main" and its
// page, events to the page, the main loop, the folder dialog, the opener, the credential store, the updater
// service, the tray, and the process's exit and restart. The back end holds a `Shell&` and never includes GTK; the
// GTK/WebKitGTK implementation lives in app/shell/gtk, the headless double for tests in app/shell/testing.
//
// Threads: `post`, `emit`, `exit`, `restart`, the opener, the credential store, the updater and answering a
// `Reply` may be used from any thread. The window calls, `create_tray` and the handlers run on the main-loop
// thread only (other threads reach them through `post`). `pick_folder` blocks until the player answers and must
// never be called on the main-loop thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hy::shell {

// The answer to one command call of the page. Exactly one answer reaches the page: the first `resolve` or
// `reject` is delivered, later ones are ignored, and a call that is dropped unanswered is rejected with
// `kUnansweredText`, so the page never waits forever on a lost call.
class Reply {
public:
    // Receives the one answer: ok with compact JSON text, or not ok with the plain rejection text.
    using Sink = std::function<void(bool ok, std::string body)>;

    Reply() = default;
    explicit Reply(Sink sink) : sink_(std::move(sink)) {}
    Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(std::string json_text) { answer(true, std::move(json_text)); }
    void reject(std::string text) { answer(false, std::move(text)); }
    bool answered() const { return !sink_; }

    static constexpr std::string_view kUnansweredText = "The launcher could not answer this call.";

private:
    void answer(bool ok, std::string body);
    Sink sink_;
};

// One command call of the page: the command name exactly as sent, its arguments as the JSON text of one object
// ("{}" when the page sent none), and the reply.
struct Call {
    std::string name;
    std::string args_json;
    Reply reply;
};

struct TrayItem {
    std::string id;
    std::string text;
};

enum class TrayIconEvent { LeftClick, Other };

// The tray icon: the menu opens on a right click only; a left click (taken on release) is reported to `on_icon`.
struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<TrayItem> items;
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void(TrayIconEvent)> on_icon;
};

// One entry of the system's credential store. A locked or absent store reads as no secret.
class CredentialEntry {
public:
    virtual ~CredentialEntry() = default;
    virtual std::expected<std::optional<std::string>, std::string> get() = 0;
    virtual std::expected<void, std::string> set(std::string_view secret) = 0;
    virtual std::expected<void, std::string> remove() = 0;
};

// A newer launcher offered by the update feed.
struct UpdateRelease {
    std::string version;
    std::string notes;  // "" when the feed entry has none
    std::string url;
    std::string signature;
};

// An updater bound to one feed address. Both calls block on the network.
class Updater {
public:
    virtual ~Updater() = default;
    // The newer release, or none when the running launcher is as new as the feed's.
    virtual std::expected<std::optional<UpdateRelease>, std::string> check() = 0;
    // Downloads the package and checks its signature; then asks `before_replace` (an error text refuses, nothing is
    // replaced) and puts the new program in place of the running one. Success means a restart is due.
    virtual std::expected<void, std::string> download_and_install(
        const UpdateRelease& release, const std::function<std::optional<std::string>()>& before_replace) = 0;
};

struct UpdaterError {
    enum class Kind { BadAddress, Service };
    Kind kind = Kind::Service;
    std::string text;
};

class Shell {
public:
    virtual ~Shell() = default;

    // The main loop.
    virtual void post(std::function<void()> task) = 0;
    virtual bool on_main_thread() const = 0;

    // Sends one event to every page: the payload is compact JSON text. A failed delivery is ignored.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // The window "main". Failures of these requests are ignored by the launcher, so they report nothing.
    virtual bool has_main_window() const = 0;
    virtual void show_window() = 0;
    virtual void hide_window() = 0;
    virtual void minimize_window() = 0;
    virtual void unminimize_window() = 0;
    virtual void maximize_window() = 0;
    virtual void unmaximize_window() = 0;
    virtual void focus_window() = 0;
    virtual std::optional<bool> is_window_maximized() const = 0;

    // Ends the main loop; the process exits with `code`.
    virtual void exit(int code) = 0;
    // Starts the program again in place of this process (after a launcher update).
    virtual void restart() = 0;

    virtual std::expected<void, std::string> create_tray(TraySpec spec) = 0;

    // The folder picker; the chosen folder, or none when the player cancels. Opens at `start` when it exists.
    virtual std::optional<std::string> pick_folder(std::string title, std::optional<std::string> start) = 0;

    // The system's default handler: a web address in the browser, a folder in the file browser.
    virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
    virtual std::expected<void, std::string> open_folder(const std::filesystem::path& folder) = 0;

    virtual std::expected<std::unique_ptr<CredentialEntry>, std::string> credential_entry(std::string_view service,
                                                                                          std::string_view user) = 0;

    // An updater for the feed address with its three double-braced placeholders; the key, the running version and
    // the program's own path come from the built-in configuration.
    virtual std::expected<std::unique_ptr<Updater>, UpdaterError> updater(std::string_view feed_address) = 0;
};

// What the back end gives the shell when the application is assembled.
struct Handlers {
    // The command dispatcher. Returns false for a name that is not a launcher command, leaving `call.reply`
    // unanswered; the shell then rejects it with "Command {} not found".
    std::function<bool(Call& call)> invoke;
    // Runs once on the main-loop thread when the hidden window exists; an error stops the program with
    // "Failed to setup app: {}".
    std::function<std::expected<void, std::string>(Shell&)> setup;
    // The window's close button (or the desktop's close request): true keeps the program running and the shell
    // hides the window; false lets the window close, which ends the program with code 0.
    std::function<bool()> on_close_requested;
    // A second start of the program handed over its arguments and working folder.
    std::function<void(std::vector<std::string> argv, std::string cwd)> on_second_instance;
    // A line for the program's log from the shell itself (the page's process ended, the page was loaded again).
    // Called on the main-loop thread, never before setup has returned.
    std::function<void(std::string line)> note;
};

}  // namespace hy::shell
