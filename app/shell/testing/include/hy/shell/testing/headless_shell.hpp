// The headless double of the desktop shell, for the back end's tests: no display, no GTK. It runs the main loop
// on the test's own thread (`run_pending`, `run_until`), plays the page (`call` delivers a command through the
// handlers exactly as the real bridge does) and records what the back end asked of the desktop: events, window
// requests, the exit code, a restart, the tray, opened addresses and folders. Services that reach outside the
// process are scripted by the test: the folder dialog's answer, the opener's failure, an in-memory credential
// store that can be made unavailable, and the updater (a factory the test sets; none by default).
//
// Threads: `post`, `emit`, `exit`, `restart`, the opener, the credential store and replies may be used from any
// thread, as with the real shell; posted tasks and the handlers run on the thread that runs the loop. The
// inspection calls take copies under the double's lock and may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "hy/shell/shell.hpp"

namespace hy::shell::testing {

// The default limit of the waits below: only a hang reaches it, also in a sanitizer build on a machine loaded many
// times over, where a command that asks a test server can take far longer than on a quiet one.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(120);

class HeadlessShell final : public Shell {
public:
    struct Answer {
        bool ok = false;
        std::string body;  // compact JSON text when ok, else the rejection text
        bool operator==(const Answer&) const = default;
    };
    struct Event {
        std::string name;
        std::string payload;
        bool operator==(const Event&) const = default;
    };
    struct WindowState {
        bool visible = false;
        bool minimized = false;
        bool maximized = false;
        bool focused = false;
    };
    using UpdaterFactory = std::function<std::expected<std::unique_ptr<Updater>, UpdaterError>(std::string_view)>;

    // The thread that constructs the double is its main-loop thread.
    HeadlessShell();
    ~HeadlessShell() override;

    // --- the application: the handlers, set up as the real shell would ---
    // Keeps the handlers and runs `setup` now on this thread; its error is returned as the shell would report it.
    std::expected<void, std::string> start(Handlers handlers);

    // --- the main loop ---
    // Runs every task queued now and those they queue in turn; returns how many ran.
    std::size_t run_pending();
    // Runs tasks as they come until `done()` holds or `limit` passes; true when `done()` held.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit);

    // --- the page ---
    // Delivers one command call through `invoke` (or answers "Command {} not found") and runs the loop until it
    // is answered or `limit` passes (then the answer is none).
    std::optional<Answer> call(std::string name, std::string args_json = "{}",
                               std::chrono::milliseconds limit = kWaitLimit);
    // Delivers a call without waiting; the answer arrives in the returned slot (read it after running the loop).
    std::shared_ptr<std::optional<Answer>> call_async(std::string name, std::string args_json = "{}");
    std::vector<Event> events() const;
    std::vector<Event> events_named(std::string_view name) const;
    // Runs the loop until an event of that name has arrived `count` times in all.
    bool wait_for_event(std::string_view name, std::size_t count = 1, std::chrono::milliseconds limit = kWaitLimit);

    // --- the window and the desktop, as a player would use them ---
    WindowState window() const;
    std::vector<std::string> window_requests() const;  // "show", "hide", "minimize", "unminimize", ... in order
    // What the page and the desktop saw, in the order the main loop delivered it: each event as "event {name}" (the
    // real shell delivers events through its loop) and each window request.
    std::vector<std::string> loop_order() const;
    void set_has_main_window(bool present);
    // The close button: true when the window closed (which ends the program with code 0).
    bool press_close_button();
    void second_start(std::vector<std::string> argv, std::string cwd);
    std::optional<TraySpec> tray() const;
    void click_tray_item(std::string_view item_id);
    void click_tray_icon(TrayIconEvent event = TrayIconEvent::LeftClick);
    std::optional<int> exit_code() const;
    bool restart_requested() const;

    // --- scripted services ---
    void answer_folder_dialog(std::optional<std::string> choice);                            // default: cancelled
    std::vector<std::pair<std::string, std::optional<std::string>>> folder_dialogs() const;  // (title, start)
    void fail_opener(std::optional<std::string> error_text);
    std::vector<std::string> opened() const;  // addresses and folders, in order
    void set_credential_store_available(bool available, std::string error_text = "no keyring here");
    std::map<std::pair<std::string, std::string>, std::string> stored_credentials() const;
    void set_updater_factory(UpdaterFactory factory);
    std::vector<std::string> updater_addresses() const;

    // --- Shell ---
    void post(std::function<void()> task) override;
    bool on_main_thread() const override;
    void emit(std::string_view event, std::string payload_json) override;
    bool has_main_window() const override;
    void show_window() override;
    void hide_window() override;
    void minimize_window() override;
    void unminimize_window() override;
    void maximize_window() override;
    void unmaximize_window() override;
    void focus_window() override;
    std::optional<bool> is_window_maximized() const override;
    void exit(int code) override;
    void restart() override;
    std::expected<void, std::string> create_tray(TraySpec spec) override;
    std::optional<std::string> pick_folder(std::string title, std::optional<std::string> start) override;
    std::expected<void, std::string> open_url(std::string_view url) override;
    std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
    std::expected<std::unique_ptr<CredentialEntry>, std::string> credential_entry(std::string_view service,
                                                                                  std::string_view user) override;
    std::expected<std::unique_ptr<Updater>, UpdaterError> updater(std::string_view feed_address) override;

private:
    class MemoryCredential;
    void record_window(const char* request);
    std::optional<std::function<void()>> next_task(std::chrono::steady_clock::time_point deadline);
    std::uint64_t change_count() const;
    // Waits until a task is queued or an event, exit or restart has come since `seen`; false at the deadline.
    bool wait_for_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);

    Handlers handlers_;
    const std::thread::id main_thread_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;   // guarded by mutex_
    std::uint64_t changes_ = 0;                 // guarded by mutex_; events, exits, restarts
    std::vector<Event> events_;                 // guarded by mutex_
    WindowState window_;                        // guarded by mutex_
    bool has_window_ = true;                    // guarded by mutex_
    std::vector<std::string> window_requests_;  // guarded by mutex_
    std::vector<std::string> loop_order_;       // guarded by mutex_
    std::optional<int> exit_code_;              // guarded by mutex_
    bool restart_ = false;                      // guarded by mutex_
    std::optional<TraySpec> tray_;              // guarded by mutex_
    std::optional<std::string> folder_choice_;  // guarded by mutex_
    std::vector<std::pair<std::string, std::optional<std::string>>> dialogs_;  // guarded by mutex_
    std::optional<std::string> opener_error_;                                  // guarded by mutex_
    std::vector<std::string> opened_;                                          // guarded by mutex_
    bool credentials_available_ = true;                                        // guarded by mutex_
    std::string credentials_error_;                                            // guarded by mutex_
    std::map<std::pair<std::string, std::string>, std::string> credentials_;   // guarded by mutex_
    UpdaterFactory updater_factory_;                                           // guarded by mutex_
    std::vector<std::string> updater_addresses_;                               // guarded by mutex_
};

}  // namespace hy::shell::testing
