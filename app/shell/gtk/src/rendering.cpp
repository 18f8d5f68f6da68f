// Whether the page is drawn with the GPU. WebKit's GPU path needs a GPU it can open (a DRM render node) and a
// display that takes the GPU's buffers directly (Wayland, or an X server with DRI3). Where either is missing
// (virtual machines, remote and virtual displays such as Xvfb) that path showed an empty window, so the page is
// drawn by WebKit's software path there. Deciding costs a directory listing and, on X11, one extension query.
// Without a render node that is known before the display opens, and GL is kept off the start's path.
#include <dirent.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gtk_internal.hpp"
#include "hy/core/system.hpp"
#include "hy/shell/gtk_shell.hpp"

namespace hy::shell::gtk {

namespace {

// The first render node this user may open, or "".
std::string render_node() {
    DIR* folder = ::opendir("/dev/dri");
    if (folder == nullptr) return {};
    std::string found;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (!name.starts_with("renderD")) continue;
        const std::string path = "/dev/dri/" + name;
        if (::access(path.c_str(), R_OK | W_OK) == 0) {
            found = path;
            break;
        }
    }
    ::closedir(folder);
    return found;
}

}  // namespace

}  // namespace hy::shell::gtk

namespace hy::shell {

void leave_gl_out_without_gpu() {
    if (!gtk::render_node().empty()) return;
    hy::core::set_for_the_program("GDK_GL", "disable");
    hy::core::set_for_the_program("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

}  // namespace hy::shell

namespace hy::shell::gtk {

Rendering choose_rendering() {
    const std::string node = render_node();
    if (node.empty()) return {false, "no GPU render node"};
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        int opcode = 0, event = 0, error = 0;
        if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "DRI3", &opcode, &event, &error))
            return {false, "the X display cannot take GPU buffers (no DRI3)"};
    }
    return {true, node};
}

}  // namespace hy::shell::gtk
