#pragma once

#include <string>
#include <variant>
#include <vector>

namespace fw {

// Handed to the window-event handlers of a close request; a handler that prevents the
// close keeps the window open after all handlers have run.
class CloseRequested {
public:
    explicit CloseRequested(bool& prevented) : m_prevented(&prevented) {}
    void prevent_close() const { *m_prevented = true; }

private:
    bool* m_prevented;
};

namespace window_event {
struct Resized { int width = 0, height = 0; };
struct Moved { int x = 0, y = 0; };
struct Destroyed {};
struct Focused { bool focused = false; };
struct ScaleFactorChanged { double scale_factor = 1.0; };
struct DragDrop { std::vector<std::string> paths; };
struct ThemeChanged { bool dark = false; };
// The web view's web process ended without being asked to: its page is gone, and the
// window shows its last frame until something is loaded. `page` is the address the page
// had (the web view's own address is empty from then on).
struct WebProcessTerminated {
    enum class Reason { Crashed, ExceededMemoryLimit };
    Reason reason = Reason::Crashed;
    std::string page;
};
}  // namespace window_event

using WindowEvent = std::variant<CloseRequested, window_event::Resized, window_event::Moved, window_event::Destroyed,
                                 window_event::Focused, window_event::ScaleFactorChanged, window_event::DragDrop,
                                 window_event::ThemeChanged, window_event::WebProcessTerminated>;

}  // namespace fw
