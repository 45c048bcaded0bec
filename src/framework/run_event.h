#pragma once
// The events the event loop hands to the plug-ins' hooks and then to the run-event handler.

#include "framework/tray_event.h"
#include "framework/window_event.h"

#include <optional>
#include <string>
#include <variant>

namespace fw {

// Given with an exit request; a handler that prevents it keeps the loop running.
class ExitRequestApi {
public:
    explicit ExitRequestApi(bool& prevented) : m_prevented(&prevented) {}
    void prevent_exit() const { *m_prevented = true; }

private:
    bool* m_prevented;
};

namespace run_event {
struct Ready {};
struct ExitRequested {
    std::optional<int> code;
    ExitRequestApi api;
};
struct Exit {};
struct Window {
    std::string label;
    WindowEvent event;
};
struct Webview {
    std::string label;
};
struct Menu {
    MenuEvent event;
};
struct TrayIcon {
    TrayIconEvent event;
};
struct Resumed {};
struct MainEventsCleared {};
}  // namespace run_event

using RunEvent = std::variant<run_event::Ready, run_event::ExitRequested, run_event::Exit, run_event::Window,
                              run_event::Webview, run_event::Menu, run_event::TrayIcon, run_event::Resumed,
                              run_event::MainEventsCleared>;

}  // namespace fw
