// The headless double: a queue for a main loop, and records of what the back end asked for.
#include "hy/shell/testing/headless_shell.hpp"

#include <cassert>
#include <future>

namespace hy::shell::testing {

// An in-memory entry for one (service, user) key. It holds a reference to the double and reads the
// double's map under the double's lock on every call. It must not outlive the double, and making
// the store unavailable later also fails entries made earlier.
class HeadlessShell::MemoryCredential final : public CredentialEntry {
public:
    MemoryCredential(HeadlessShell& shell, std::pair<std::string, std::string> key)
        : shell_(shell), key_(std::move(key)) {}

    std::expected<std::optional<std::string>, std::string> get() override {
        std::lock_guard lock(shell_.mutex_);
        if (!shell_.credentials_available_) return std::unexpected(shell_.credentials_error_);
        auto found = shell_.credentials_.find(key_);
        // A key that was never set, or was removed, reads as ok with no secret rather than as an
        // error.
        if (found == shell_.credentials_.end()) return std::optional<std::string>{};
        return std::optional<std::string>{found->second};
    }
    std::expected<void, std::string> set(std::string_view secret) override {
        std::lock_guard lock(shell_.mutex_);
        if (!shell_.credentials_available_) return std::unexpected(shell_.credentials_error_);
        shell_.credentials_[key_] = std::string(secret);
        return {};
    }
    std::expected<void, std::string> remove() override {
        std::lock_guard lock(shell_.mutex_);
        if (!shell_.credentials_available_) return std::unexpected(shell_.credentials_error_);
        // Unlike get, removing a key that holds nothing is an error.
        if (shell_.credentials_.erase(key_) == 0) return std::unexpected(std::string("No such secret."));
        return {};
    }

private:
    HeadlessShell& shell_;
    std::pair<std::string, std::string> key_;
};

// The constructing thread is recorded once, and on_main_thread and the asserts compare against it.
HeadlessShell::HeadlessShell() : main_thread_(std::this_thread::get_id()) {}

HeadlessShell::~HeadlessShell() {
    // Tasks still queued may hold unanswered replies, whose rejection posts again: drain until quiet.
    for (;;) {
        // Declared inside the loop so the swapped-out tasks are destroyed at the end of each pass
        // with the lock released. A reply rejected there calls post, which takes the same
        // non-recursive lock, and the task it queues is caught by the next pass.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) break;
            dropped.swap(tasks_);
        }
    }
}

// The handlers are stored before setup runs, so setup can already drive calls that reach them;
// with no setup the start succeeds.
std::expected<void, std::string> HeadlessShell::start(Handlers handlers) {
    handlers_ = std::move(handlers);
    if (!handlers_.setup) return {};
    return handlers_.setup(*this);
}

// Blocks until a task is queued or the deadline passes, then takes the front task. The lock is
// released on return, before the caller runs the task, so the task may post or emit. With a
// deadline of now it only looks and does not wait.
std::optional<std::function<void()>> HeadlessShell::next_task(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return std::nullopt;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
}

// The queue is checked afresh after each task, so tasks queued by a running task also run in this
// call. For example, an emit queues one delivery task, and run_pending then runs it and returns 1.
std::size_t HeadlessShell::run_pending() {
    assert(on_main_thread());
    std::size_t ran = 0;
    while (auto task = next_task(std::chrono::steady_clock::now())) {
        (*task)();
        ++ran;
    }
    return ran;
}

bool HeadlessShell::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    assert(on_main_thread());
    // One deadline covers all passes, so limit bounds the whole wait rather than each pass.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        run_pending();
        // Taken before `done()` looks, so that an event arriving in between still ends the wait below.
        const std::uint64_t seen = change_count();
        if (done()) return true;
        // A timed-out wait still gives done() one last look, since the awaited change may have
        // come just before the deadline.
        if (!wait_for_change(seen, deadline)) return done();
    }
}

std::uint64_t HeadlessShell::change_count() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

// Window requests do not raise changes_, so only a queued task, an event, an exit or a restart
// ends this wait early.
bool HeadlessShell::wait_for_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return wake_.wait_until(lock, deadline, [&] { return !tasks_.empty() || changes_ != seen; });
}

std::shared_ptr<std::optional<HeadlessShell::Answer>> HeadlessShell::call_async(std::string name,
                                                                                std::string args_json) {
    assert(on_main_thread());
    auto slot = std::make_shared<std::optional<Answer>>();
    // Answers come back through the main loop, as the real bridge delivers them to the page.
    Reply reply([this, slot](bool ok, std::string body) {
        post([slot, ok, body = std::move(body)]() mutable { *slot = Answer{ok, std::move(body)}; });
    });
    Call call{name, std::move(args_json), std::move(reply)};
    // A missing invoke counts as not handled.
    const bool handled = handlers_.invoke && handlers_.invoke(call);
    // A call that invoke claimed but left unanswered is rejected with kUnansweredText when call is
    // destroyed at return, unless invoke moved the reply out.
    if (!handled && !call.reply.answered()) call.reply.reject("Command " + name + " not found");
    return slot;
}

std::optional<HeadlessShell::Answer> HeadlessShell::call(std::string name, std::string args_json,
                                                         std::chrono::milliseconds limit) {
    auto slot = call_async(std::move(name), std::move(args_json));
    // The result of run_until is not needed, since an empty slot after the limit already means no
    // answer. An answer posted later still lands in the shared slot but is not returned.
    run_until([&] { return slot->has_value(); }, limit);
    return *slot;
}

std::vector<HeadlessShell::Event> HeadlessShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> HeadlessShell::loop_order() const {
    std::lock_guard lock(mutex_);
    return loop_order_;
}

std::vector<HeadlessShell::Event> HeadlessShell::events_named(std::string_view name) const {
    std::vector<Event> named;
    // events() copies under the lock, so the filtering runs without holding it.
    for (auto& event : events())
        if (event.name == name) named.push_back(event);
    return named;
}

// count is a total over all events so far, not just new ones: with one earlier "ready",
// wait_for_event("ready", 2) waits for one more.
bool HeadlessShell::wait_for_event(std::string_view name, std::size_t count, std::chrono::milliseconds limit) {
    return run_until([&] { return events_named(name).size() >= count; }, limit);
}

HeadlessShell::WindowState HeadlessShell::window() const {
    std::lock_guard lock(mutex_);
    return window_;
}

std::vector<std::string> HeadlessShell::window_requests() const {
    std::lock_guard lock(mutex_);
    return window_requests_;
}

void HeadlessShell::set_has_main_window(bool present) {
    std::lock_guard lock(mutex_);
    has_window_ = present;
}

bool HeadlessShell::press_close_button() {
    assert(on_main_thread());
    // With no close handler the window is let close, as if the handler had returned false.
    if (handlers_.on_close_requested && handlers_.on_close_requested()) {
        hide_window();
        // Hiding keeps the program running, so the window is reported as not closed.
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        has_window_ = false;
        window_ = {};
    }
    exit(0);
    return true;
}

void HeadlessShell::second_start(std::vector<std::string> argv, std::string cwd) {
    // Posted rather than called, so the handler runs on the loop thread only when the test runs
    // the loop.
    post([this, argv = std::move(argv), cwd = std::move(cwd)]() mutable {
        if (handlers_.on_second_instance) handlers_.on_second_instance(std::move(argv), std::move(cwd));
    });
}

std::optional<TraySpec> HeadlessShell::tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

void HeadlessShell::click_tray_item(std::string_view item_id) {
    assert(on_main_thread());
    // tray() copies the spec under the lock, and the callback runs without it. mutex_ is not
    // recursive, so a callback that asks the double for anything would otherwise block itself.
    auto spec = tray();
    if (spec && spec->on_menu) spec->on_menu(item_id);
}

void HeadlessShell::click_tray_icon(TrayIconEvent event) {
    assert(on_main_thread());
    auto spec = tray();
    if (spec && spec->on_icon) spec->on_icon(event);
}

std::optional<int> HeadlessShell::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

bool HeadlessShell::restart_requested() const {
    std::lock_guard lock(mutex_);
    return restart_;
}

void HeadlessShell::answer_folder_dialog(std::optional<std::string> choice) {
    std::lock_guard lock(mutex_);
    folder_choice_ = std::move(choice);
}

std::vector<std::pair<std::string, std::optional<std::string>>> HeadlessShell::folder_dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

void HeadlessShell::fail_opener(std::optional<std::string> error_text) {
    std::lock_guard lock(mutex_);
    opener_error_ = std::move(error_text);
}

std::vector<std::string> HeadlessShell::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

void HeadlessShell::set_credential_store_available(bool available, std::string error_text) {
    std::lock_guard lock(mutex_);
    credentials_available_ = available;
    credentials_error_ = std::move(error_text);
}

std::map<std::pair<std::string, std::string>, std::string> HeadlessShell::stored_credentials() const {
    std::lock_guard lock(mutex_);
    return credentials_;
}

void HeadlessShell::set_updater_factory(UpdaterFactory factory) {
    std::lock_guard lock(mutex_);
    updater_factory_ = std::move(factory);
}

std::vector<std::string> HeadlessShell::updater_addresses() const {
    std::lock_guard lock(mutex_);
    return updater_addresses_;
}

// Every notification is made under the lock: a test that has seen the change may destroy the double at once,
// and the thread that made the change must be done with it by then.
void HeadlessShell::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_all();
}

bool HeadlessShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void HeadlessShell::emit(std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    // The event is recorded at once, so events() shows it before the loop runs, while its
    // loop_order entry appears only when the queued task runs.
    events_.push_back({std::string(event), std::move(payload_json)});
    // The real shell hands an event to the page through its main loop, after the tasks posted before it.
    tasks_.push_back([this, name = std::string(event)] {
        std::lock_guard delivered(mutex_);
        loop_order_.push_back("event " + name);
    });
    ++changes_;
    wake_.notify_all();
}

bool HeadlessShell::has_main_window() const {
    std::lock_guard lock(mutex_);
    return has_window_;
}

// Callers already hold mutex_, so both logs are extended under one lock and window_requests and
// loop_order agree on order.
void HeadlessShell::record_window(const char* request) {
    assert(on_main_thread());
    window_requests_.emplace_back(request);
    loop_order_.emplace_back(request);
}

void HeadlessShell::show_window() {
    std::lock_guard lock(mutex_);
    record_window("show");
    window_.visible = true;
}

void HeadlessShell::hide_window() {
    std::lock_guard lock(mutex_);
    record_window("hide");
    window_.visible = false;
    window_.focused = false;
}

void HeadlessShell::minimize_window() {
    std::lock_guard lock(mutex_);
    record_window("minimize");
    window_.minimized = true;
    window_.focused = false;
}

void HeadlessShell::unminimize_window() {
    std::lock_guard lock(mutex_);
    record_window("unminimize");
    window_.minimized = false;
}

void HeadlessShell::maximize_window() {
    std::lock_guard lock(mutex_);
    record_window("maximize");
    window_.maximized = true;
}

void HeadlessShell::unmaximize_window() {
    std::lock_guard lock(mutex_);
    record_window("unmaximize");
    window_.maximized = false;
}

void HeadlessShell::focus_window() {
    std::lock_guard lock(mutex_);
    record_window("focus");
    // Focus takes hold only on a visible window: after hide_window, focus_window leaves focused
    // false.
    window_.focused = window_.visible;
}

std::optional<bool> HeadlessShell::is_window_maximized() const {
    std::lock_guard lock(mutex_);
    // A missing window reads as unknown rather than as not maximized.
    if (!has_window_) return std::nullopt;
    return window_.maximized;
}

void HeadlessShell::exit(int code) {
    std::lock_guard lock(mutex_);
    // The first code wins, so exit(3) then exit(0) leaves 3; each call still counts as a change
    // and wakes waiters.
    if (!exit_code_) exit_code_ = code;
    ++changes_;
    wake_.notify_all();
}

void HeadlessShell::restart() {
    std::lock_guard lock(mutex_);
    restart_ = true;
    ++changes_;
    wake_.notify_all();
}

std::expected<void, std::string> HeadlessShell::create_tray(TraySpec spec) {
    assert(on_main_thread());
    std::lock_guard lock(mutex_);
    tray_ = std::move(spec);
    return {};
}

// The scripted choice is read when the loop runs the dialog task, not when pick_folder is called.
// A choice set before the test runs the loop therefore still applies.
std::optional<std::string> HeadlessShell::pick_folder(std::string title, std::optional<std::string> start) {
    assert(!on_main_thread() && "the folder dialog waits for the main loop");
    // The promise is shared with the queued task. If the double drops that task unrun, the promise
    // goes with it unset and get() throws the future_error caught below.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto chosen = answer->get_future();
    // The dialog itself belongs to the main loop, as in the real shell; this thread only waits.
    post([this, answer, title = std::move(title), start = std::move(start)]() mutable {
        std::optional<std::string> choice;
        {
            std::lock_guard lock(mutex_);
            dialogs_.emplace_back(std::move(title), std::move(start));
            choice = folder_choice_;
        }
        answer->set_value(std::move(choice));
    });
    try {
        return chosen.get();
    } catch (const std::future_error&) {  // the double went away with the dialog still queued
        return std::nullopt;
    }
}

std::expected<void, std::string> HeadlessShell::open_url(std::string_view url) {
    std::lock_guard lock(mutex_);
    // A failing opener records nothing, so opened() lists only successful opens.
    if (opener_error_) return std::unexpected(*opener_error_);
    opened_.emplace_back(url);
    return {};
}

std::expected<void, std::string> HeadlessShell::open_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    if (opener_error_) return std::unexpected(*opener_error_);
    // Folders are recorded as their path string, in the same list as web addresses.
    opened_.push_back(folder.string());
    return {};
}

std::expected<std::unique_ptr<CredentialEntry>, std::string> HeadlessShell::credential_entry(std::string_view service,
                                                                                             std::string_view user) {
    std::lock_guard lock(mutex_);
    // Unavailability is checked here and again on each call of an entry made earlier.
    if (!credentials_available_) return std::unexpected(credentials_error_);
    return std::make_unique<MemoryCredential>(*this, std::pair{std::string(service), std::string(user)});
}

std::expected<std::unique_ptr<Updater>, UpdaterError> HeadlessShell::updater(std::string_view feed_address) {
    UpdaterFactory factory;
    {
        std::lock_guard lock(mutex_);
        // The address is recorded even when no factory is set or the factory fails.
        updater_addresses_.emplace_back(feed_address);
        factory = updater_factory_;
    }
    if (!factory) return std::unexpected(UpdaterError{UpdaterError::Kind::Service, "No updater in this test."});
    return factory(feed_address);
}

}  // namespace hy::shell::testing
