// Shared between the GTK shell's files: the window's host interface that the web view calls back into, the
// page's web view, the credential store and the main-loop helpers. Only app/shell/gtk includes this.
//
// Threads: everything here runs on the main-loop thread, except `post_to_loop`, which any thread may call.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hy/context/config.hpp"
#include "hy/shell/page_access.hpp"
#include "hy/shell/shell.hpp"

namespace hy::shell::gtk {

// The page-side script, from bridge_script.js.
const char* bridge_script();

// Runs `task` on the main loop, queued behind what is already waiting (never at once, even on the loop's thread).
void post_to_loop(std::function<void()> task);

// What the web view asks of the window that holds it.
class PageHost {
public:
    virtual ~PageHost() = default;
    virtual const context::AppConfig& config() const = 0;
    // A launcher command from the built-in page; the host answers through `call.reply`.
    virtual void launcher_call(Call call) = 0;
    virtual void drag_press(const DragPress& press) = 0;
    virtual void start_drag() = 0;
    virtual void toggle_maximize() = 0;
    virtual bool window_maximized() const = 0;
    // A link the page may not follow inside the web view, for the system's browser.
    virtual void open_outside(const std::string& uri) = 0;
    // The page's process ended (`why`: "crashed", …) and took the page with it; the view answers nothing until it
    // loads a page again.
    virtual void page_ended(std::string_view why) = 0;
};

// How the page is drawn: with the GPU, or by WebKit's software path; `why` names the render node or the reason
// for the software path.
struct Rendering {
    bool gpu = false;
    std::string why;
};
Rendering choose_rendering();

// Creates the web view of the window: the app:// scheme, the injected bridge, navigation and window policies, the
// context menu without reload or inspector. `automation` makes it the view a WebDriver session controls; WebKit
// keeps its data and cache in `web_data` and `web_cache` (see GtkShellOptions).
GtkWidget* create_page_view(PageHost& host, const Rendering& rendering, bool automation,
                            const std::filesystem::path& web_data, const std::filesystem::path& web_cache);
void load_page(GtkWidget* view);
// Delivers one event to the page; a page that is not there (yet) simply misses it.
void deliver_event(GtkWidget* view, std::string_view event, const std::string& payload_json);

// The libsecret store's entry for (service, user).
std::unique_ptr<CredentialEntry> secret_entry(std::string service, std::string user);
// Starts connecting to the keyring in the background, where the session has a bus.
void warm_credential_store();

}  // namespace hy::shell::gtk
