#include "tray/tray.h"

#include "app/run_events.h"

namespace velmo {

fw::Result<void> build_tray(fw::AppHandle const& app)
{
    auto open = FW_TRY(fw::MenuItem::with_id(app, "open", "打开 Velmo", true, std::nullopt));
    auto restart = FW_TRY(fw::MenuItem::with_id(app, "restart", "重启应用", true, std::nullopt));
    auto quit = FW_TRY(fw::MenuItem::with_id(app, "quit", "退出", true, std::nullopt));
    auto menu = FW_TRY(fw::Menu::with_items(app, {std::move(open), std::move(restart), std::move(quit)}));

    fw::TrayIconBuilder tray("main-tray");
    tray.tooltip("Velmo")
        .menu(menu)
        .show_menu_on_left_click(false)
        .on_menu_event(on_tray_menu_event)
        .on_tray_icon_event(on_tray_icon_event);
    if (auto const& icon = app.context().default_window_icon) tray.icon(*icon);
    FW_TRY(std::move(tray).build(app));
    return {};
}

void on_tray_menu_event(fw::AppHandle const& app, fw::MenuEvent const& event)
{
    if (event.id == "restart") restart_app(app);
    else if (event.id == "open") show_main_window(app);
    else if (event.id == "quit") app.exit(0);
}

void on_tray_icon_event(fw::TrayIcon const& tray, fw::TrayIconEvent const& event)
{
    auto const* click = std::get_if<fw::tray_event::Click>(&event.kind);
    if (click && click->button == fw::MouseButton::Left && click->button_state == fw::MouseButtonState::Released)
        show_main_window(tray.app_handle());
}

}  // namespace velmo
