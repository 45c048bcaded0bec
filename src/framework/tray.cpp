#include "framework/tray.h"

#include "framework/app_core.h"

namespace fw {

namespace {

Result<void> require_main_thread(AppHandle const& app, char const* what)
{
    if (!app.on_main_thread()) return fail(std::string(what) + " can only be created on the main thread");
    return {};
}

bool image_is_consistent(Image const& image)
{
    std::size_t const pixels = std::size_t{image.width} * image.height;
    return image.width > 0 && image.height > 0 && image.rgba.size() == pixels * 4;
}

}  // namespace

Result<MenuItem> MenuItem::with_id(AppHandle const& app, std::string id, std::string text, bool enabled,
                                   std::optional<std::string> accelerator)
{
    FW_TRY_VOID(require_main_thread(app, "menu items"));
    return MenuItem(std::move(id), std::move(text), enabled, std::move(accelerator));
}

Result<Menu> Menu::with_items(AppHandle const& app, std::vector<MenuItem> items)
{
    FW_TRY_VOID(require_main_thread(app, "menus"));
    return Menu(std::move(items));
}

TrayIconBuilder& TrayIconBuilder::tooltip(std::string text)
{
    m_spec.tooltip = std::move(text);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::menu(Menu const& menu)
{
    m_spec.menu = menu.items();
    return *this;
}

TrayIconBuilder& TrayIconBuilder::show_menu_on_left_click(bool show)
{
    m_spec.show_menu_on_left_click = show;
    return *this;
}

TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler)
{
    m_on_menu = std::move(handler);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::on_tray_icon_event(TrayIconEventHandler handler)
{
    m_on_icon = std::move(handler);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::icon(Image image)
{
    if (image_is_consistent(image)) m_spec.icon = std::move(image);
    return *this;
}

Result<TrayIcon> TrayIconBuilder::build(AppHandle const& app) &&
{
    FW_TRY_VOID(require_main_thread(app, "tray icons"));
    auto& core = core_of(app);
    m_spec.icons.clear();
    if (m_spec.icon) {
        auto const& context = core.context;
        bool const the_app_icon = context.default_window_icon && *context.default_window_icon == *m_spec.icon;
        if (the_app_icon && !context.window_icons.empty()) m_spec.icons = context.window_icons;
        else m_spec.icons = {*m_spec.icon};
    }
    auto native = FW_TRY(core.backend->create_tray(m_spec));
    core.trays.push_back(AppCore::TrayEntry{m_spec.id, std::move(m_on_menu), std::move(m_on_icon), std::move(native)});
    return TrayIcon(m_spec.id, app);
}

}  // namespace fw
