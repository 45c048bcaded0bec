#include "context/permission_manifests.h"

#include <algorithm>
#include <initializer_list>

namespace velmo {

namespace {

using Names = std::initializer_list<char const*>;

std::string hyphenated(std::string name)
{
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

void add_pair(PermissionManifest& manifest, std::string const& suffix, std::string const& command)
{
    manifest.permissions.insert_or_assign("allow-" + suffix, Permission{"allow-" + suffix, {{command}, {}}});
    manifest.permissions.insert_or_assign("deny-" + suffix, Permission{"deny-" + suffix, {{}, {command}}});
}

PermissionSet default_set(std::vector<std::string> references)
{
    return PermissionSet{"default", "", std::move(references)};
}

// A manifest with an allow/deny pair per command and a default set of allow permissions.
PermissionManifest command_manifest(Names commands, std::optional<Names> defaults)
{
    PermissionManifest manifest;
    for (char const* command : commands) add_pair(manifest, hyphenated(command), command);
    if (defaults) {
        std::vector<std::string> references;
        for (char const* command : *defaults) references.push_back("allow-" + hyphenated(command));
        manifest.default_set = default_set(std::move(references));
    }
    return manifest;
}

PermissionManifest core_manifest()
{
    PermissionManifest manifest;
    manifest.default_set = default_set({"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"});
    return manifest;
}

PermissionManifest dialog_manifest()
{
    PermissionManifest manifest = command_manifest({"message", "open", "save"}, Names{"message", "save", "open"});
    // ask and confirm are forms of message.
    add_pair(manifest, "ask", "message");
    add_pair(manifest, "confirm", "message");
    return manifest;
}

}  // namespace

ManifestTable build_permission_manifests()
{
    char const* const version_query = framework_version_command;
    ManifestTable table;
    table.emplace("__app-acl__", command_manifest({"pick_directory", "reveal_in_explorer", "save_export"}, std::nullopt));
    table.emplace("core", core_manifest());
    table.emplace("core:app",
                  command_manifest({"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
                                    "fetch_data_store_identifiers", "identifier", "name", "register_listener",
                                    "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
                                    "supports_multiple_windows", version_query, "version"},
                                   Names{"version", "name", version_query, "identifier", "bundle_type",
                                         "register_listener", "remove_listener", "supports_multiple_windows"}));
    table.emplace("core:event", command_manifest({"emit", "emit_to", "listen", "unlisten"},
                                                 Names{"listen", "unlisten", "emit", "emit_to"}));
    table.emplace("core:image", command_manifest({"from_bytes", "from_path", "new", "rgba", "size"},
                                                 Names{"new", "from_bytes", "from_path", "rgba", "size"}));
    table.emplace("core:menu",
                  command_manifest({"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                                    "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                                    "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                                    "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                                    "set_text", "text"},
                                   Names{"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
                                         "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text",
                                         "set_text", "is_enabled", "set_enabled", "set_accelerator",
                                         "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
                                         "set_checked", "set_icon"}));
    table.emplace("core:path",
                  command_manifest({"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                                    "resolve_directory"},
                                   Names{"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                                         "basename", "is_absolute"}));
    table.emplace("core:resources", command_manifest({"close"}, Names{"close"}));
    table.emplace("core:tray",
                  command_manifest({"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                    "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
                                   Names{"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                                         "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                                         "set_icon_with_as_template", "set_show_menu_on_left_click"}));
    table.emplace("core:webview",
                  command_manifest({"clear_all_browsing_data", "create_webview", "create_webview_window",
                                    "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
                                    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                                    "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
                                    "webview_hide", "webview_position", "webview_show", "webview_size"},
                                   Names{"get_all_webviews", "webview_position", "webview_size",
                                         "internal_toggle_devtools"}));
    table.emplace("core:window",
                  command_manifest(
                      {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
                       "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
                       "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
                       "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                       "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
                       "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
                       "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
                       "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
                       "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible",
                       "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
                       "set_fullscreen", "set_fullscreen_on_monitor", "set_icon", "set_ignore_cursor_events",
                       "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon",
                       "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen",
                       "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
                       "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
                       "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
                      Names{"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                            "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
                            "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible",
                            "is_enabled", "title", "current_monitor", "primary_monitor", "monitor_from_point",
                            "available_monitors", "cursor_position", "theme", "is_always_on_top", "activity_name",
                            "scene_identifier", "internal_toggle_maximize"}));
    table.emplace("dialog", dialog_manifest());
    table.emplace("shell", command_manifest({"execute", "kill", "open", "spawn", "stdin_write"}, Names{"open"}));
    return table;
}

}  // namespace velmo
