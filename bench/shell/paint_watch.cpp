// paint_watch: watches the screen of $DISPLAY (polling every 2 ms) for a start-up's first painted frames and
// prints, in milliseconds since T0 (nanoseconds on the machine's real-time clock, as `date +%s%N` gives them):
//   frame  the first frame of the window: the screen's centre shows the window's background colour #04090d
//   page   the page's first paint: a light pixel (its title bar's text or icon) in the top left of a window of
//          WIDTH x HEIGHT centred on the screen
// usage: paint_watch T0 [WIDTH HEIGHT [LIMIT_MS]]    (defaults 1280 760 20000)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool light(unsigned long pixel) {
    const unsigned red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
    return red + green + blue > 3 * 140;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: paint_watch T0 [WIDTH HEIGHT [LIMIT_MS]]\n");
        return 2;
    }
    const long long t0 = std::atoll(argv[1]);
    const int width = argc > 3 ? std::atoi(argv[2]) : 1280, height = argc > 3 ? std::atoi(argv[3]) : 760;
    const long long limit_ms = argc > 4 ? std::atoll(argv[4]) : 20000;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "paint_watch: no display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const int screen_w = DisplayWidth(display, DefaultScreen(display));
    const int screen_h = DisplayHeight(display, DefaultScreen(display));
    // The page's title bar: its first 300 x 48 pixels.
    const int left = (screen_w - width) / 2, top = (screen_h - height) / 2;
    bool frame = false, page = false;
    auto ms = [&] { return (now_ns() - t0) / 1000000; };
    while (!(frame && page) && ms() < limit_ms) {
        if (!frame) {
            XImage* centre = XGetImage(display, root, screen_w / 2, screen_h / 2, 1, 1, AllPlanes, ZPixmap);
            if (centre != nullptr) {
                if ((XGetPixel(centre, 0, 0) & 0xffffff) == 0x04090d) {
                    frame = true;
                    std::printf("frame %lld\n", ms());
                }
                XDestroyImage(centre);
            }
        }
        if (!page) {
            XImage* bar = XGetImage(display, root, left, top, 300, 48, AllPlanes, ZPixmap);
            if (bar != nullptr) {
                for (int y = 0; y < 48 && !page; ++y)
                    for (int x = 0; x < 300 && !page; ++x)
                        if (light(XGetPixel(bar, x, y))) page = true;
                if (page) std::printf("page %lld\n", ms());
                XDestroyImage(bar);
            }
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XCloseDisplay(display);
    return frame && page ? 0 : 1;
}
