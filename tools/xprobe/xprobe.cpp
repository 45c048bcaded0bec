// velmo-xprobe: a small X client that end-to-end tests and the start-up benchmark use to
// watch a display. It reports, one line each, with CLOCK_MONOTONIC nanoseconds:
//   ready <t>                      watching (printed once, before anything else)
//   create <xid> <t>               a top-level window was created
//   name <xid> <t> <title>         a top-level window has (or changed to) this title
//   map <xid> <t> / unmap <xid> <t> / destroy <xid> <t>
//   pong <xid> <t>                 the client owning <xid> answered a ping: its event loop runs
//   synced 0 <t>                   every event the server had sent before "sync" is reported
//   pixel <xid> <t> <#rrggbb|none> the colour of one pixel of a window (none: not readable)
//   released 0 <t>                 a pointer button release was sent (XTest)
// Standard input takes "ping <xid>" (sends _NET_WM_PING), "sync", "pixel <xid> <x> <y>" and
// "release <button>" (without a program's start-up between a bench's clock and the event);
// end of input ends the probe.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

namespace {

long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void report(char const* what, Window w, std::string const& extra = {})
{
    std::printf("%s %lu %lld%s%s\n", what, w, now_ns(), extra.empty() ? "" : " ", extra.c_str());
    std::fflush(stdout);
}

// Windows come and go under us; an error about one that is gone is expected.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct Probe {
    Display* dpy;
    Window root;
    Atom net_wm_name, utf8, wm_protocols, net_wm_ping;
    std::set<Window> watched;

    std::string title(Window w) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string name;
        if (XGetWindowProperty(dpy, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            name.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        if (name.empty()) {
            char* legacy = nullptr;
            if (XFetchName(dpy, w, &legacy) && legacy) {
                name = legacy;
                XFree(legacy);
            }
        }
        return name;
    }

    void watch(Window w)
    {
        if (!watched.insert(w).second) return;
        XSelectInput(dpy, w, PropertyChangeMask | StructureNotifyMask);
        XSync(dpy, False);
        report("create", w);
        if (auto t = title(w); !t.empty()) report("name", w, t);
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state != IsUnmapped) report("map", w);
    }

    void ping(Window w)
    {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = wm_protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(net_wm_ping);
        ev.xclient.data.l[1] = CurrentTime;
        ev.xclient.data.l[2] = static_cast<long>(w);
        XSendEvent(dpy, w, False, NoEventMask, &ev);
        XFlush(dpy);
    }

    void handle(XEvent const& ev)
    {
        switch (ev.type) {
        case CreateNotify:
            if (ev.xcreatewindow.parent == root) watch(ev.xcreatewindow.window);
            break;
        case PropertyNotify:
            if (ev.xproperty.atom == net_wm_name || ev.xproperty.atom == XA_WM_NAME) {
                if (auto t = title(ev.xproperty.window); !t.empty()) report("name", ev.xproperty.window, t);
            }
            break;
        case MapNotify:
            if (ev.xmap.event == ev.xmap.window) report("map", ev.xmap.window);
            break;
        case UnmapNotify:
            if (ev.xunmap.event == ev.xunmap.window) report("unmap", ev.xunmap.window);
            break;
        case DestroyNotify:
            if (ev.xdestroywindow.event == ev.xdestroywindow.window) {
                report("destroy", ev.xdestroywindow.window);
                watched.erase(ev.xdestroywindow.window);  // the server reuses ids
            }
            break;
        case ClientMessage:
            // The answer to a ping goes to the root window (as to the window manager).
            if (ev.xclient.window == root && ev.xclient.message_type == wm_protocols &&
                static_cast<Atom>(ev.xclient.data.l[0]) == net_wm_ping)
                report("pong", static_cast<Window>(ev.xclient.data.l[2]));
            break;
        default:
            break;
        }
    }
};

// A 24-bit TrueColor display (Xvfb's default here): the pixel value is 0xRRGGBB.
void report_pixel(Display* dpy, Window w, int x, int y)
{
    XImage* image = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return report("pixel", w, "none");
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06lx", XGetPixel(image, 0, 0) & 0xffffffUL);
    XDestroyImage(image);
    report("pixel", w, colour);
}

}  // namespace

int main()
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fputs("velmo-xprobe: cannot open display\n", stderr);
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    Probe probe{dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_WM_NAME", False),
                XInternAtom(dpy, "UTF8_STRING", False), XInternAtom(dpy, "WM_PROTOCOLS", False),
                XInternAtom(dpy, "_NET_WM_PING", False), {}};
    XSelectInput(dpy, probe.root, SubstructureNotifyMask);
    XSync(dpy, False);
    report("ready", probe.root);

    std::string input;
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            probe.handle(ev);
        }
        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents & (POLLHUP | POLLERR)) return 1;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) return 0;
            input.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = input.find('\n')) != std::string::npos; input.erase(0, nl + 1)) {
                unsigned long w = 0;
                int x = 0, y = 0;
                unsigned button = 0;
                if (std::sscanf(input.c_str(), "ping %lu", &w) == 1) probe.ping(w);
                if (std::sscanf(input.c_str(), "pixel %lu %d %d", &w, &x, &y) == 3) report_pixel(dpy, w, x, y);
                if (std::sscanf(input.c_str(), "release %u", &button) == 1) {
                    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
                    XFlush(dpy);
                    report("released", 0);
                }
                if (input.compare(0, 4, "sync") == 0) {
                    XSync(dpy, False);
                    while (XPending(dpy)) {
                        XEvent ev;
                        XNextEvent(dpy, &ev);
                        probe.handle(ev);
                    }
                    report("synced", 0);
                }
            }
        }
    }
}
