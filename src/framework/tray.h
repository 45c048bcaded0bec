#pragma once
// Tray icons and their menus. Built on the main thread; the framework keeps each tray
// icon registered until its clean-up before exit and restart.

#include "framework/app.h"
#include "framework/context.h"
#include "framework/base/error.h"
#include "framework/tray_event.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw {

class MenuItem {
public:
    // Main thread.
    static Result<MenuItem> with_id(AppHandle const& app, std::string id, std::string text, bool enabled,
                                    std::optional<std::string> accelerator);

    std::string const& id() const { return m_id; }
    std::string const& text() const { return m_text; }
    bool enabled() const { return m_enabled; }
    std::optional<std::string> const& accelerator() const { return m_accelerator; }

private:
    MenuItem(std::string id, std::string text, bool enabled, std::optional<std::string> accelerator)
        : m_id(std::move(id)), m_text(std::move(text)), m_enabled(enabled), m_accelerator(std::move(accelerator))
    {
    }

    std::string m_id;
    std::string m_text;
    bool m_enabled;
    std::optional<std::string> m_accelerator;
};

class Menu {
public:
    // Main thread. The items in the order given.
    static Result<Menu> with_items(AppHandle const& app, std::vector<MenuItem> items);
    std::vector<MenuItem> const& items() const { return m_items; }

private:
    explicit Menu(std::vector<MenuItem> items) : m_items(std::move(items)) {}
    std::vector<MenuItem> m_items;
};

class TrayIcon;
using MenuEventHandler = std::function<void(AppHandle const&, MenuEvent const&)>;
using TrayIconEventHandler = std::function<void(TrayIcon const&, TrayIconEvent const&)>;

// A handle on a built tray icon; letting go of it leaves the icon in place.
class TrayIcon {
public:
    TrayIcon(std::string id, AppHandle app) : m_id(std::move(id)), m_app(std::move(app)) {}
    std::string const& id() const { return m_id; }
    AppHandle const& app_handle() const { return m_app; }

private:
    std::string m_id;
    AppHandle m_app;
};

// What a backend needs to put an icon in the tray.
struct TrayOptions {
    std::string id;
    std::optional<std::string> tooltip;
    std::optional<Image> icon;
    // The image at every size a host may pick from: the application's whole icon group
    // when the image is its default window icon, else the image alone.
    std::vector<Image> icons;
    std::vector<MenuItem> menu;
    bool show_menu_on_left_click = true;
};

class TrayIconBuilder {
public:
    explicit TrayIconBuilder(std::string id) { m_spec.id = std::move(id); }

    TrayIconBuilder& tooltip(std::string text);
    TrayIconBuilder& menu(Menu const& menu);
    TrayIconBuilder& show_menu_on_left_click(bool show);
    TrayIconBuilder& on_menu_event(MenuEventHandler handler);
    TrayIconBuilder& on_tray_icon_event(TrayIconEventHandler handler);
    // An image whose bytes do not match its size is dropped silently.
    TrayIconBuilder& icon(Image image);

    // Main thread.
    Result<TrayIcon> build(AppHandle const& app) &&;

private:
    TrayOptions m_spec;
    MenuEventHandler m_on_menu;
    TrayIconEventHandler m_on_icon;
};

}  // namespace fw
