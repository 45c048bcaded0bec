#pragma once
// The tray with its menu, the window's close-to-tray behaviour and the second start.

#include "framework/app.h"
#include "framework/tray.h"
#include "framework/window_event.h"

#include <string>
#include <vector>

namespace velmo {

// The tray icon `main-tray` with the items open, restart, quit. Main thread.
fw::Result<void> build_tray(fw::AppHandle const& app);

void on_tray_menu_event(fw::AppHandle const& app, fw::MenuEvent const& event);
void on_tray_icon_event(fw::TrayIcon const& tray, fw::TrayIconEvent const& event);

// Shows window `main`, then focuses it; does nothing without one. Never fails.
void show_main_window(fw::AppHandle const& app);

// A close request hides the window instead; every other event is ignored.
void hide_on_close(fw::Window const& window, fw::WindowEvent const& event);

// Another copy was started: bring the window to the front. Its arguments are ignored.
void on_second_instance(fw::AppHandle const& app, std::vector<std::string> args, std::string cwd);

}  // namespace velmo
