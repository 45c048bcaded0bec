#include "tray/tray.h"

namespace velmo {

void show_main_window(fw::AppHandle const& app)
{
    auto window = app.get_window("main");
    if (!window) return;
    (void)window->show();
    (void)window->set_focus();
}

void hide_on_close(fw::Window const& window, fw::WindowEvent const& event)
{
    auto const* close = std::get_if<fw::CloseRequested>(&event);
    if (!close) return;
    close->prevent_close();
    (void)window.hide();
}

void on_second_instance(fw::AppHandle const& app, std::vector<std::string>, std::string) { show_main_window(app); }

}  // namespace velmo
