// The demo game's window (see game_window.hpp). Every text that comes from outside (arguments, folders, the
// build label) is set as plain text, never as markup, and made valid UTF-8 first.
#include "game_window.hpp"

#include <fontconfig/fontconfig.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace hy::demo {
namespace {

// These rules only take effect inside the window's style class, which build_window adds. Each font
// list ends in common fallbacks, so the look holds even when the bundled fonts from
// add_bundled_fonts are missing.
constexpr const char* kStyle = R"css(
window.halcyra {
  background-color: #04090d;
  background-image: radial-gradient(ellipse at 85% 0%, rgba(92, 224, 255, 0.18), transparent 55%),
                    linear-gradient(to bottom, #071820, #04090d);
  color: #e0f2ff;
}
.halcyra label { font-family: Barlow, Cantarell, "DejaVu Sans", sans-serif; font-size: 15px; }
.halcyra .title {
  font-family: Rajdhani, Cantarell, "DejaVu Sans", sans-serif; font-weight: 700; font-size: 76px;
  letter-spacing: 12px; color: #e0f2ff;
}
.halcyra .build { font-family: Rajdhani, Cantarell, sans-serif; font-weight: 700; font-size: 18px;
  letter-spacing: 3px; color: #5ce0ff; }
.halcyra .heading { font-family: Rajdhani, Cantarell, sans-serif; font-weight: 700; font-size: 15px;
  letter-spacing: 3px; color: #8fb0c2; }
.halcyra .card { background-color: rgba(6, 20, 27, 0.9); border: 1px solid rgba(92, 224, 255, 0.16);
  border-radius: 4px; padding: 14px 18px; }
.halcyra .value { font-family: "DejaVu Sans Mono", monospace; font-size: 14px; color: #e0f2ff; }
.halcyra .index { font-family: "DejaVu Sans Mono", monospace; font-size: 14px; color: #5c7887; }
.halcyra .faint { color: #5c7887; }
.halcyra button.quit {
  background-image: none; background-color: #5ce0ff; color: #03141b; border: none; border-radius: 4px;
  box-shadow: none; text-shadow: none; padding: 8px 30px;
}
.halcyra button.quit:hover { background-color: #8ae9ff; }
.halcyra button.quit label { font-family: Rajdhani, Cantarell, sans-serif; font-weight: 700; font-size: 18px;
  letter-spacing: 2px; color: #03141b; }
.halcyra scrolledwindow, .halcyra viewport { background: transparent; }
.halcyra scrolledwindow undershoot, .halcyra scrolledwindow overshoot { background: none; box-shadow: none; }
)css";

// g_utf8_make_valid replaces invalid byte sequences with the replacement character and returns a
// newly allocated string. It is copied into the std::string before g_free releases it.
std::string valid_utf8(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

// The label is created empty and then filled with gtk_label_set_text, so markup characters such as
// "<b>" in an argument show literally. Setting xalign to 0 left-aligns the text in its cell.
GtkWidget* styled_label(const std::string& text, const char* style_class) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_text(GTK_LABEL(label), valid_utf8(text).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_style_context_add_class(gtk_widget_get_style_context(label), style_class);
    return label;
}

// A value the player may want to copy: selectable, wrapped anywhere (paths and arguments have no spaces to
// break at).
GtkWidget* value_label(const std::string& text) {
    GtkWidget* label = styled_label(text, "value");
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_CHAR);
    gtk_widget_set_hexpand(label, TRUE);
    // Keeps the value out of keyboard focus while it stays selectable.
    gtk_widget_set_can_focus(label, FALSE);
    return label;
}

GtkWidget* card(GtkWidget* child) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "card");
    gtk_container_add(GTK_CONTAINER(box), child);
    return box;
}

// With no arguments the card holds one faint line. Otherwise a two-column grid is built, numbered
// from 1. For example, {"-x", ""} gives the rows "1  -x" and "2  (empty)". The empty argument is
// shown in index style and is not selectable, so it cannot be mistaken for a blank value.
GtkWidget* arguments_card(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return card(styled_label("No arguments", "faint"));
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(grid), 16);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    int row = 0;
    for (const auto& argument : arguments) {
        GtkWidget* index = styled_label(std::to_string(row + 1), "index");
        // Pins the number to the top of its row when a long value wraps onto several lines.
        gtk_widget_set_valign(index, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid), index, 0, row, 1, 1);
        GtkWidget* value = argument.empty() ? styled_label("(empty)", "index") : value_label(argument);
        gtk_grid_attach(GTK_GRID(grid), value, 1, row, 1, 1);
        ++row;
    }
    return card(grid);
}

// Escape, or Ctrl with q in either case (Shift or Caps Lock give GDK_KEY_Q), closes the window as
// its close button would. TRUE stops the key from going further; FALSE leaves every other key to
// normal handling.
gboolean on_key(GtkWidget* window, GdkEventKey* event, gpointer) {
    const bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
    if (event->keyval == GDK_KEY_Escape || (ctrl && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q))) {
        gtk_window_close(GTK_WINDOW(window));
        return TRUE;
    }
    return FALSE;
}

// g_unix_signal_add runs this from the main loop rather than inside the signal handler, so calling
// gtk_main_quit here is allowed. G_SOURCE_REMOVE drops the watch after its first call.
gboolean on_stop_signal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

// The demo build carries its fonts in "fonts" beside the program; without them the fallbacks of the style apply.
void add_bundled_fonts(const GameStart& start) {
    // An empty programFolder means /proc/self/exe could not be read, so there is no folder to look
    // in. The result of FcConfigAppFontAddDir is ignored; a missing folder just leaves the style's
    // fallback fonts in use.
    if (start.programFolder.empty()) return;
    const auto fonts = start.programFolder / "fonts";
    FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(fonts.c_str()));
}

// Builds the widget tree from top to bottom: an outer box with margins holds the title, the build
// line, a scrolled details area and a footer.
GtkWidget* build_window(const GameStart& start) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Halcyra");
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 680);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "halcyra");

    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_set(outer, "margin-start", 56, "margin-end", 56, "margin-top", 36, "margin-bottom", 32, nullptr);
    gtk_container_add(GTK_CONTAINER(window), outer);

    gtk_box_pack_start(GTK_BOX(outer), styled_label("HALCYRA", "title"), FALSE, FALSE, 0);
    // A build label of "1.4" shows as "BUILD 1.4"; an empty one shows as "DEMO BUILD".
    const std::string build = start.build.empty() ? "DEMO BUILD" : "BUILD " + start.build;
    gtk_box_pack_start(GTK_BOX(outer), styled_label(build, "build"), FALSE, FALSE, 0);

    GtkWidget* details = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_widget_set_margin_top(details, 24);
    gtk_box_pack_start(GTK_BOX(details), styled_label("WORKING FOLDER", "heading"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(details), card(value_label(start.workingFolder)), FALSE, FALSE, 0);
    GtkWidget* arguments_heading = styled_label("STARTED WITH", "heading");
    gtk_widget_set_margin_top(arguments_heading, 14);
    gtk_box_pack_start(GTK_BOX(details), arguments_heading, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(details), arguments_card(start.arguments), FALSE, FALSE, 0);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    // Never scrolling sideways forces long values to wrap to the window's width instead of
    // widening the content. Vertical scrolling appears only when the details overflow.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroll), details);
    // Expand and fill let the scrolled area take all spare height, which keeps the footer at the
    // bottom.
    gtk_box_pack_start(GTK_BOX(outer), scroll, TRUE, TRUE, 0);

    GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_widget_set_margin_top(footer, 20);
    GtkWidget* hint = styled_label("Close this window to return to the launcher.", "faint");
    gtk_widget_set_valign(hint, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(footer), hint, TRUE, TRUE, 0);
    GtkWidget* quit = gtk_button_new_with_label("QUIT");
    gtk_style_context_add_class(gtk_widget_get_style_context(quit), "quit");
    // The swapped connection passes the window, not the button, as the first argument of
    // gtk_window_close.
    g_signal_connect_swapped(quit, "clicked", G_CALLBACK(gtk_window_close), window);
    gtk_box_pack_end(GTK_BOX(footer), quit, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), footer, FALSE, FALSE, 0);

    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
    // Whichever way the window goes (button, key or window manager), its destruction ends
    // gtk_main.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    return window;
}

}  // namespace

// The steps run in this order: register fonts, open the display, prefer the dark theme, install
// the style, watch for signals, then build and show the window and run the loop.
int run_game_window(int& argc, char**& argv, const GameStart& start) {
    add_bundled_fonts(start);
    // gtk_init_check reports a missing display instead of aborting, so the caller gets exit code
    // 1. It can also remove GTK's options from argc and argv, which is why both are passed by
    // reference.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "halcyra-demo-game: cannot open the display\n");
        return 1;
    }
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Once added to the screen, the provider is held there, so this only drops the local
    // reference.
    g_object_unref(css);

    g_unix_signal_add(SIGTERM, on_stop_signal, nullptr);
    g_unix_signal_add(SIGINT, on_stop_signal, nullptr);

    GtkWidget* window = build_window(start);
    gtk_widget_show_all(window);
    gtk_main();
    // Answers 0 however the loop ended, whether the window closed or a signal arrived.
    return 0;
}

}  // namespace hy::demo
