// The GTK shell: the window "main", the main loop, the tray, the single-instance hand-over, the folder dialog,
// the opener, exit and restart.
#include "hy/shell/gtk_shell.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "gtk_internal.hpp"
#include "hy/core/system.hpp"
#include "hy/shell/serving.hpp"
#include "hy/shell/updater_service.hpp"
#include "hy/shell/window_edges.hpp"

namespace hy::shell::gtk {

void post_to_loop(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

class GtkShell final : public Shell, public PageHost {
public:
    GtkShell(const context::AppConfig& config, Handlers handlers, GtkShellOptions options)
        : config_(config),
          handlers_(std::move(handlers)),
          options_(std::move(options)),
          main_thread_(std::this_thread::get_id()) {}

    // Builds the hidden window with its page, runs setup and the loop.
    int run();

    // --- Shell ---
    void post(std::function<void()> task) override { post_to_loop(std::move(task)); }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    void emit(std::string_view event, std::string payload_json) override {
        post([this, name = std::string(event), payload = std::move(payload_json)] {
            if (view_ != nullptr) deliver_event(view_, name, payload);
        });
    }
    bool has_main_window() const override { return window_ != nullptr; }
    void show_window() override {
        if (window_) gtk_widget_show(window_);
    }
    void hide_window() override {
        if (window_) gtk_widget_hide(window_);
    }
    void minimize_window() override {
        if (window_) gtk_window_iconify(GTK_WINDOW(window_));
    }
    void unminimize_window() override {
        if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
    }
    void maximize_window() override {
        if (window_) gtk_window_maximize(GTK_WINDOW(window_));
    }
    void unmaximize_window() override {
        if (window_) gtk_window_unmaximize(GTK_WINDOW(window_));
    }
    void focus_window() override {
        if (window_) gtk_window_present(GTK_WINDOW(window_));
    }
    std::optional<bool> is_window_maximized() const override {
        if (!window_) return std::nullopt;
        return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE;
    }
    void exit(int code) override {
        int none = kRunning;
        exit_code_.compare_exchange_strong(none, code);
        post([] { gtk_main_quit(); });
    }
    void restart() override;
    std::expected<void, std::string> create_tray(TraySpec spec) override;
    std::optional<std::string> pick_folder(std::string title, std::optional<std::string> start) override;
    std::expected<void, std::string> open_url(std::string_view url) override;
    std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
    std::expected<std::unique_ptr<CredentialEntry>, std::string> credential_entry(std::string_view service,
                                                                                  std::string_view user) override {
        return secret_entry(std::string(service), std::string(user));
    }
    std::expected<std::unique_ptr<Updater>, UpdaterError> updater(std::string_view feed_address) override {
        return make_updater({.feed_address = std::string(feed_address),
                             .public_key = std::string(config_.update_public_key),
                             .current_version = std::string(config_.version),
                             .program = options_.program,
                             .target = "linux",
                             .arch = "",
                             .limits = {}},
                            *options_.files);
    }

    // --- PageHost ---
    const context::AppConfig& config() const override { return config_; }
    void launcher_call(Call call) override {
        const std::string name = call.name;
        const bool handled = handlers_.invoke && handlers_.invoke(call);
        if (!handled && !call.reply.answered()) call.reply.reject("Command " + name + " not found");
    }
    void drag_press(const DragPress& press) override {
        if (!drag_region_hit(press.path)) return;
        drag_pending_ = false;
        if (press_toggles_maximize(press.count)) {
            toggle_maximize();
        } else if (press.count >= 1) {
            // The move begins when the pointer moves with the button held, as on a system title bar: a window
            // manager takes the pointer for the move, and a second press of a double press would never reach
            // the page. It moves from where the press was, even when the page's word comes after the pointer
            // has left that place.
            gint x = 0, y = 0;
            if (!pointer_position(x, y)) return;
            if (!press_seen_) {
                drag_from_x_ = x;
                drag_from_y_ = y;
            }
            if (!button_held()) return;
            if (view_ && gtk_drag_check_threshold(view_, drag_from_x_, drag_from_y_, x, y))
                start_drag_from(drag_from_x_, drag_from_y_);
            else
                drag_pending_ = true;
        }
    }
    void start_drag() override {
        gint x = 0, y = 0;
        if (pointer_position(x, y)) start_drag_from(x, y);
    }
    void start_drag_from(gint x, gint y);
    bool pointer_position(gint& x, gint& y) const;
    bool button_held() const;
    void toggle_maximize() override {
        if (!window_) return;
        if (gtk_window_is_maximized(GTK_WINDOW(window_)))
            gtk_window_unmaximize(GTK_WINDOW(window_));
        else
            gtk_window_maximize(GTK_WINDOW(window_));
    }
    void open_outside(const std::string& uri) override { (void)open_url(uri); }
    void page_ended(std::string_view why) override;
    bool window_maximized() const override {
        return window_ != nullptr && gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE;
    }

private:
    static constexpr int kRunning = -1;

    void build_window();
    void paint_first_frame();
    void add_page_view();
    void watch_border();
    std::optional<WindowEdge> edge_at(double x, double y) const;
    void show_edge_cursor(std::optional<WindowEdge> edge);
    void refresh_pointer();
    void set_default_icon();
    void watch_second_starts();
    void note(std::string line);
    void show_page_lost();

    const context::AppConfig& config_;
    Handlers handlers_;
    GtkShellOptions options_;
    std::thread::id main_thread_;
    GtkWidget* window_ = nullptr;
    GtkWidget* view_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    std::atomic<int> exit_code_ = kRunning;
    bool set_up_ = false;  // setup has returned: the handlers may be called
    GtkStatusIcon* tray_ = nullptr;
    bool drag_pending_ = false;  // a press on a drag region waits for the pointer to move
    bool press_seen_ = false;    // the last left press in the page, on the screen, is in drag_from_
    gint drag_from_x_ = 0, drag_from_y_ = 0;
    int view_width_ = 0, view_height_ = 0;  // the page's size when the pointer was last told to it
    bool edge_cursor_ = false;              // the pointer is on the border and shows a resize cursor
    GdkCursor* page_cursor_ = nullptr;      // the page's cursor, put back when the pointer leaves the border
    std::unique_ptr<TraySpec> tray_spec_;
    std::deque<std::chrono::steady_clock::time_point> page_ends_;  // within the reloads' period, oldest first
    std::vector<std::string> notes_;                               // noted before setup had returned
};

void GtkShell::build_window() {
    const auto& window = config_.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(window.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), window.width, window.height);
    GdkGeometry hints{};
    hints.min_width = window.min_width;
    hints.min_height = window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window_), window.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(GTK_WINDOW(window_), window.resizable);
    // An empty client-side title bar: the desktop draws no frame or title, yet the window keeps its resize edges
    // and shadow. The page draws its own title bar.
    GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(titlebar), "hy-empty-titlebar");
    gtk_window_set_titlebar(GTK_WINDOW(window_), titlebar);

    // The window's own background matches the page, so nothing light shows before the page paints.
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rules =
        "window, window.background { background-color: " + std::string(window.background_css) +
        "; } .hy-empty-titlebar { min-height: 0; padding: 0; margin: 0; border: 0; "
        "background: none; box-shadow: none; } "
        // Without a compositor there is no shadow to draw: no light frame either.
        "window.solid-csd { padding: 0; margin: 0; border: none; box-shadow: none; background-color: " +
        std::string(window.background_css) +
        "; } "
        "window.solid-csd decoration { margin: 0; border: none; box-shadow: none; } "
        "window.solid-csd decoration, .solid-csd > decoration { border-width: 0; padding: 0; }";
    gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_widget_show(titlebar);

    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkShell*>(data);
                         // Before setup has answered there is no back end to ask: the window stays.
                         if (!self->set_up_) return TRUE;
                         // True keeps the launcher running: the window only hides.
                         if (self->handlers_.on_close_requested && self->handlers_.on_close_requested()) {
                             gtk_widget_hide(widget);
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<GtkShell*>(data);
                         self->window_ = nullptr;
                         self->view_ = nullptr;
                         // The last window closed: the launcher ends with code 0.
                         self->exit(0);
                     }),
                     this);
}

namespace {

// The pointer of the seat of the widget's display, or none.
GdkDevice* pointer_of(GtkWidget* widget) {
    GdkSeat* seat = widget ? gdk_display_get_default_seat(gtk_widget_get_display(widget)) : nullptr;
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

GdkWindowEdge gdk_edge(WindowEdge edge) {
    switch (edge) {
        case WindowEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
        case WindowEdge::North: return GDK_WINDOW_EDGE_NORTH;
        case WindowEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
        case WindowEdge::West: return GDK_WINDOW_EDGE_WEST;
        case WindowEdge::East: return GDK_WINDOW_EDGE_EAST;
        case WindowEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
        case WindowEdge::South: return GDK_WINDOW_EDGE_SOUTH;
        case WindowEdge::SouthEast: break;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

const char* cursor_name(WindowEdge edge) {
    switch (edge) {
        case WindowEdge::NorthWest: return "nw-resize";
        case WindowEdge::North: return "n-resize";
        case WindowEdge::NorthEast: return "ne-resize";
        case WindowEdge::West: return "w-resize";
        case WindowEdge::East: return "e-resize";
        case WindowEdge::SouthWest: return "sw-resize";
        case WindowEdge::South: return "s-resize";
        case WindowEdge::SouthEast: break;
    }
    return "se-resize";
}

}  // namespace

// The window has no frame and the page fills it, so the shell looks at the pointer over the page's border itself:
// there it shows a resize cursor, and a left press starts a resize through the window manager (or GTK without
// one). The page never sees those presses and moves.
void GtkShell::watch_border() {
    g_signal_connect(view_, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkShell*>(data);
                         if (self->drag_pending_) {
                             if ((event->state & GDK_BUTTON1_MASK) == 0) {
                                 self->drag_pending_ = false;
                             } else if (gtk_drag_check_threshold(self->view_, self->drag_from_x_, self->drag_from_y_,
                                                                 static_cast<gint>(event->x_root),
                                                                 static_cast<gint>(event->y_root))) {
                                 self->drag_pending_ = false;
                                 self->start_drag_from(self->drag_from_x_, self->drag_from_y_);
                                 return TRUE;
                             }
                         }
                         const auto edge = self->edge_at(event->x, event->y);
                         self->show_edge_cursor(edge);
                         return edge ? TRUE : FALSE;
                     }),
                     this);
    g_signal_connect(view_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkShell*>(data);
                         if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
                         const auto edge = self->edge_at(event->x, event->y);
                         if (!edge) {
                             self->press_seen_ = true;
                             self->drag_from_x_ = static_cast<gint>(event->x_root);
                             self->drag_from_y_ = static_cast<gint>(event->y_root);
                             return FALSE;
                         }
                         gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), gdk_edge(*edge), 1,
                                                      static_cast<gint>(event->x_root),
                                                      static_cast<gint>(event->y_root), event->time);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(view_, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkShell*>(data);
                         self->drag_pending_ = false;
                         self->press_seen_ = false;
                         return FALSE;
                     }),
                     this);
    g_signal_connect(view_, "leave-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer data) -> gboolean {
                         static_cast<GtkShell*>(data)->show_edge_cursor(std::nullopt);
                         return FALSE;
                     }),
                     this);
    // When the window is maximised, restored, resized or shown again, the pointer stands over another part of the
    // page without having moved: the page is told where it is now, so no tooltip or hover stays behind.
    g_signal_connect(view_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* area, gpointer data) {
                         auto* self = static_cast<GtkShell*>(data);
                         if (area->width == self->view_width_ && area->height == self->view_height_) return;
                         self->view_width_ = area->width;
                         self->view_height_ = area->height;
                         post_to_loop([self] { self->refresh_pointer(); });
                     }),
                     this);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkShell*>(data);
                         constexpr auto kShown = GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED |
                                                 GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
                         if ((event->changed_mask & kShown) != 0) post_to_loop([self] { self->refresh_pointer(); });
                         return FALSE;
                     }),
                     this);
}

std::optional<WindowEdge> GtkShell::edge_at(double x, double y) const {
    if (!window_ || !view_ || !gtk_window_get_resizable(GTK_WINDOW(window_)) ||
        gtk_window_is_maximized(GTK_WINDOW(window_)))
        return std::nullopt;
    return resize_edge(static_cast<int>(x), static_cast<int>(y), gtk_widget_get_allocated_width(view_),
                       gtk_widget_get_allocated_height(view_));
}

void GtkShell::show_edge_cursor(std::optional<WindowEdge> edge) {
    GdkWindow* surface = view_ ? gtk_widget_get_window(view_) : nullptr;
    if (surface == nullptr) return;
    if (edge) {
        if (!edge_cursor_) {
            page_cursor_ = gdk_window_get_cursor(surface);
            if (page_cursor_) g_object_ref(page_cursor_);
            edge_cursor_ = true;
        }
        GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(surface), cursor_name(*edge));
        gdk_window_set_cursor(surface, cursor);
        if (cursor) g_object_unref(cursor);
    } else if (edge_cursor_) {
        gdk_window_set_cursor(surface, page_cursor_);
        if (page_cursor_) g_object_unref(page_cursor_);
        page_cursor_ = nullptr;
        edge_cursor_ = false;
    }
}

void GtkShell::refresh_pointer() {
    GdkWindow* surface = view_ ? gtk_widget_get_window(view_) : nullptr;
    if (surface == nullptr || !gtk_widget_get_mapped(view_)) return;
    GdkDevice* pointer = pointer_of(view_);
    if (pointer == nullptr) return;
    gint x = 0, y = 0, root_x = 0, root_y = 0;
    GdkModifierType state{};
    gdk_window_get_device_position(surface, pointer, &x, &y, &state);
    if (x < 0 || y < 0 || x >= gdk_window_get_width(surface) || y >= gdk_window_get_height(surface)) return;
    gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    motion->motion.window = GDK_WINDOW(g_object_ref(surface));
    motion->motion.send_event = TRUE;
    motion->motion.time = GDK_CURRENT_TIME;
    motion->motion.x = x;
    motion->motion.y = y;
    motion->motion.x_root = root_x;
    motion->motion.y_root = root_y;
    motion->motion.state = state;
    gdk_event_set_device(motion, pointer);
    gtk_widget_event(view_, motion);
    gdk_event_free(motion);
}

void GtkShell::set_default_icon() {
    if (config_.files == nullptr) return;
    ServedFile png = serve_builtin(*config_.files, config_.default_icon, "");
    if (png.status != 200 || png.content_type != "image/png") return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.body.data()), png.body.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
            icon_ = GDK_PIXBUF(g_object_ref(pixbuf));
            gtk_window_set_default_icon(icon_);
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

void GtkShell::watch_second_starts() {
    if (!options_.instance) return;
    // The single-instance service reads second starts on its own thread; the loop only gets what they asked.
    options_.instance->deliver_to([this](SecondStart message) {
        post([this, message = std::move(message)]() mutable {
            if (handlers_.on_second_instance)
                handlers_.on_second_instance(std::move(message.argv), std::move(message.cwd));
        });
    });
}

void GtkShell::note(std::string line) {
    std::fprintf(stderr, "%s: %s\n", g_get_prgname(), line.c_str());
    if (!set_up_) {
        notes_.push_back(std::move(line));
    } else if (handlers_.note) {
        handlers_.note(std::move(line));
    }
}

// The page's process ended; the view still shows what it last drew but answers nothing. The page is loaded again
// as at start, unless it ended too often lately. What a call of the ended page is still owed goes to that page's own
// process, which is gone: it never reaches the page loaded after it.
void GtkShell::page_ended(std::string_view why) {
    drag_pending_ = false;
    press_seen_ = false;
    const auto now = std::chrono::steady_clock::now();
    const auto& reloads = options_.page_reloads;
    while (!page_ends_.empty() && now - page_ends_.front() >= reloads.period) page_ends_.pop_front();
    page_ends_.push_back(now);
    if (page_ends_.size() <= reloads.count) {
        note("The page's process " + std::string(why) + "; the page is loaded again.");
        post([this] {
            if (view_ != nullptr) load_page(view_);
        });
        return;
    }
    note("The page's process " + std::string(why) + ": it ended " + std::to_string(page_ends_.size()) +
         " times within " + std::to_string(reloads.period.count()) + " s, and the page is not loaded again.");
    // Not from inside the view's own signal: the view goes with the message.
    post([this] { show_page_lost(); });
}

// In place of a page that keeps ending: a plain message and a button that closes the window as its close button
// would, with no web process of its own.
void GtkShell::show_page_lost() {
    if (window_ == nullptr || view_ == nullptr) return;
    gtk_container_remove(GTK_CONTAINER(window_), view_);  // which destroys it
    view_ = nullptr;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 24);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget* message = gtk_label_new(
        "The launcher's page stopped working and cannot be shown again.\nClose the launcher and start it again.");
    gtk_label_set_justify(GTK_LABEL(message), GTK_JUSTIFY_CENTER);
    GtkWidget* close = gtk_button_new_with_label("Close");
    gtk_widget_set_halign(close, GTK_ALIGN_CENTER);
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_window_close), window_);
    gtk_box_pack_start(GTK_BOX(box), message, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(box);
    gtk_widget_grab_focus(close);
}

// The window comes up painted with its background before the web view, the page and setup exist, so a start
// shows at once. Only the window's own first frame is waited for; nothing else can arrive yet: there is no page to
// call and no back end to post. Setup holds the loop once it begins, so a window mapped but not yet drawn then
// would stay a hole onto the screen until setup ends: on a busy machine the first frame can take seconds, and it
// is worth them. The limit is for a window that is never drawn (a window manager that keeps it off the screen).
constexpr guint kFirstFrameLimitMs = 10'000;

void GtkShell::paint_first_frame() {
    bool drawn = false;
    const gulong watching =
        g_signal_connect_after(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                                   *static_cast<bool*>(data) = true;
                                   return FALSE;
                               }),
                               &drawn);
    bool late = false;
    const guint limit = g_timeout_add(
        kFirstFrameLimitMs,
        +[](gpointer data) {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    gtk_widget_show(window_);
    while (!drawn && !late && window_ != nullptr) g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(limit);
    if (window_ != nullptr) g_signal_handler_disconnect(window_, watching);
    gdk_display_flush(gdk_display_get_default());
}

void GtkShell::add_page_view() {
    const Rendering rendering = choose_rendering();
    std::fprintf(stderr, "%s: the page is drawn %s (%s)\n", g_get_prgname(),
                 rendering.gpu ? "with the GPU" : "in software", rendering.why.c_str());
    view_ = create_page_view(*this, rendering, options_.automation, options_.web_data, options_.web_cache);
    gtk_container_add(GTK_CONTAINER(window_), view_);
    gtk_widget_show(view_);
    watch_border();
}

int GtkShell::run() {
    set_default_icon();
    build_window();
    if (options_.show_at_once) paint_first_frame();
    if (window_ == nullptr) return exit_code_.load() == kRunning ? 0 : exit_code_.load();
    add_page_view();
    watch_second_starts();
    // The page starts loading while setup runs; its calls wait in the loop until setup is done.
    load_page(view_);
    if (handlers_.setup) {
        if (auto ready = handlers_.setup(*this); !ready) {
            std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
            return 101;
        }
    }
    set_up_ = true;
    for (auto& line : std::exchange(notes_, {}))
        if (handlers_.note) handlers_.note(std::move(line));
    if (exit_code_.load() == kRunning) gtk_main();
    const int code = exit_code_.load();
    return code == kRunning ? 0 : code;
}

bool GtkShell::button_held() const {
    if (!window_) return false;
    GdkDevice* pointer = pointer_of(window_);
    GdkWindow* surface = gtk_widget_get_window(window_);
    if (pointer == nullptr || surface == nullptr) return false;
    GdkModifierType state{};
    gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &state);
    return (state & GDK_BUTTON1_MASK) != 0;
}

bool GtkShell::pointer_position(gint& x, gint& y) const {
    GdkDevice* pointer = pointer_of(window_);
    if (pointer == nullptr) return false;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return true;
}

// Moves the window with the pointer, as if the move had begun at (x, y) on the screen: where the press was.
void GtkShell::start_drag_from(gint x, gint y) {
    GdkDevice* pointer = pointer_of(window_);
    if (pointer == nullptr) return;
    // The window move takes the pointer, so the page would never see this press end and would take the next
    // click for the end of it. It is ended here, before the move begins.
    if (GdkWindow* view_window = view_ ? gtk_widget_get_window(view_) : nullptr) {
        gint view_x = 0, view_y = 0;
        gdk_window_get_device_position(view_window, pointer, &view_x, &view_y, nullptr);
        GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
        release->button.window = GDK_WINDOW(g_object_ref(view_window));
        release->button.send_event = TRUE;
        release->button.time = GDK_CURRENT_TIME;
        release->button.button = 1;
        release->button.state = GDK_BUTTON1_MASK;
        release->button.x = view_x;
        release->button.y = view_y;
        release->button.x_root = x;
        release->button.y_root = y;
        gdk_event_set_device(release, pointer);
        gtk_widget_event(view_, release);
        gdk_event_free(release);
    }
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
}

void GtkShell::restart() {
    post([this] {
        // Every descriptor the launcher opened is close-on-exec, so the new image starts clean and takes the
        // single-instance name again.
        std::vector<char*> argv;
        for (auto& arg : options_.argv) argv.push_back(arg.data());
        if (argv.empty()) argv.push_back(options_.program.data());
        argv.push_back(nullptr);
        // The new image finds the environment this one found, and makes its own settings from it.
        std::vector<char*> envp;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            if (!hy::core::left_to_the_program(*entry)) envp.push_back(*entry);
        envp.push_back(nullptr);
        std::fflush(nullptr);
        // The new image must find the open-file limit this one found, to raise it itself and give it back to
        // the game it starts.
        hy::core::restore_open_file_limit();
        ::execve(options_.program.c_str(), argv.data(), envp.data());
        // The old image goes on running: better a launcher that still works than none.
        std::perror("restarting the launcher");
        hy::core::raise_open_file_limit();
    });
}

// --- the tray ---

void on_tray_activate(GtkStatusIcon*, gpointer data) {
    auto* spec = static_cast<TraySpec*>(data);
    if (spec->on_icon) spec->on_icon(TrayIconEvent::LeftClick);
}

void on_tray_menu_item(GtkMenuItem* item, gpointer data) {
    auto* spec = static_cast<TraySpec*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "hy-item-id"));
    if (spec->on_menu && id) spec->on_menu(id);
}

void on_tray_popup(GtkStatusIcon* icon, guint button, guint activate_time, gpointer data) {
    auto* menu = GTK_MENU(data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, activate_time);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

std::expected<void, std::string> GtkShell::create_tray(TraySpec spec) {
    // GtkStatusIcon is deprecated, but it is the one GTK tray that reports a left click as such and opens its
    // menu on a right click; without a tray host it simply stays unshown.
    tray_spec_ = std::make_unique<TraySpec>(std::move(spec));
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : tray_spec_->items) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
        g_object_set_data_full(G_OBJECT(entry), "hy-item-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(entry, "activate", G_CALLBACK(on_tray_menu_item), tray_spec_.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    g_object_ref_sink(menu);

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    tray_ =
        icon_ ? gtk_status_icon_new_from_pixbuf(icon_) : gtk_status_icon_new_from_icon_name("application-x-executable");
    if (tray_ == nullptr) return std::unexpected(std::string("The tray icon could not be created."));
    gtk_status_icon_set_tooltip_text(tray_, tray_spec_->tooltip.c_str());
    // No gtk_status_icon_set_name: on an icon that exists it unrealizes and re-creates the icon's window while the
    // tray may be embedding the first one, and GDK then thaws updates of a window it never froze (a Gdk-CRITICAL
    // on every start with a tray). The program's name already names the icon's window.
    gtk_status_icon_set_visible(tray_, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(tray_, "activate", G_CALLBACK(on_tray_activate), tray_spec_.get());
    g_signal_connect(tray_, "popup-menu", G_CALLBACK(on_tray_popup), menu);
    return {};
}

// --- the folder dialog and the opener ---

std::optional<std::string> GtkShell::pick_folder(std::string title, std::optional<std::string> start) {
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto chosen = answer->get_future();
    post([this, answer, title = std::move(title), start = std::move(start)] {
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        if (start && g_file_test(start->c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
        std::optional<std::string> choice;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            // Only a local folder is a library folder.
            if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                choice = path;
                g_free(path);
            }
        }
        g_object_unref(dialog);
        answer->set_value(std::move(choice));
    });
    try {
        return chosen.get();
    } catch (const std::future_error&) {  // the loop ended with the dialog still queued
        return std::nullopt;
    }
}

std::expected<void, std::string> launch_uri(const std::string& uri) {
    GError* error = nullptr;
    // The browser or file manager gets the user's environment, not the launcher's own settings.
    GAppLaunchContext* context = g_app_launch_context_new();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (hy::core::left_to_the_program(text))
            g_app_launch_context_unsetenv(context, std::string(text.substr(0, text.find('='))).c_str());
    }
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
    g_object_unref(context);
    if (launched) return {};
    std::string text = error ? error->message : "no application could open it";
    if (error) g_error_free(error);
    return std::unexpected("Could not open " + uri + ": " + text);
}

std::expected<void, std::string> GtkShell::open_url(std::string_view url) { return launch_uri(std::string(url)); }

std::expected<void, std::string> GtkShell::open_folder(const std::filesystem::path& folder) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(folder).c_str(), nullptr, &error);
    if (uri == nullptr) {
        std::string text = error ? error->message : "not a folder";
        if (error) g_error_free(error);
        return std::unexpected("Could not open " + folder.string() + ": " + text);
    }
    auto opened = launch_uri(uri);
    g_free(uri);
    if (!opened) return std::unexpected(opened.error());
    return {};
}

}  // namespace

}  // namespace hy::shell::gtk

namespace hy::shell {

std::string run_gtk_shell(const context::AppConfig& config, Handlers handlers, GtkShellOptions options) {
    g_set_prgname(std::string(context::kPackageName).c_str());
    g_set_application_name(std::string(config.window.title).c_str());
    if (options.files == nullptr) return "no file system was given";
    if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";
    gtk::warm_credential_store();
    // The page is dark: what GTK draws for it (the page's dropdown lists, the folder chooser, the tray menu) is too.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // Never deleted: the back end's threads may reach the shell until the very end.
    auto* shell = new gtk::GtkShell(config, std::move(handlers), std::move(options));
    const int code = shell->run();
    // The process ends here, without unwinding: threads that are still running would otherwise find the shell,
    // the configuration and the program's static objects destroyed under them. Every log line is already
    // written; only the standard streams hold buffered text.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace hy::shell
