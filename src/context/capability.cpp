#include "context/capability.h"

#include <array>

namespace velmo {

namespace {

// Resolved from the default set of `core`, `allow-open` of `shell` and the three allow
// permissions of `__app-acl__`; a unit test resolves the manifests again and compares.
constexpr std::array<std::string_view, 96> command_keys{
    "pick_directory",
    "plugin:app|bundle_type", "plugin:app|framework_version", "plugin:app|identifier", "plugin:app|name",
    "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup",
    "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:shell|open",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme", "plugin:window|title",
    "reveal_in_explorer",
    "save_export",
};

constexpr std::array<std::string_view, 2> remote_patterns{"http://127.0.0.1:*", "http://localhost:*"};

}  // namespace

std::span<std::string_view const> granted_command_keys() { return command_keys; }

std::span<std::string_view const> granted_remote_patterns() { return remote_patterns; }

fw::Result<CommandTable> build_allowed_commands(std::span<std::string_view const> keys,
                                                std::span<std::string_view const> patterns,
                                                std::string_view window_glob)
{
    CommandTable table;
    for (std::string_view key : keys) {
        std::vector<fw::ResolvedCommand> entries;
        entries.push_back(fw::ResolvedCommand{fw::CallerOrigin::local(), {FW_TRY(fw::Glob::parse(window_glob))}, {}, {}});
        for (std::string_view pattern : patterns)
            entries.push_back(fw::ResolvedCommand{fw::CallerOrigin::remote(FW_TRY(fw::UrlPattern::parse(pattern))),
                                                  {FW_TRY(fw::Glob::parse(window_glob))}, {}, {}});
        table.insert_or_assign(std::string(key), std::move(entries));
    }
    return table;
}

fw::Result<CommandAuthority> build_command_authority(ManifestTable manifests)
{
    ResolvedAccess resolved;
    resolved.allowed_commands = FW_TRY(build_allowed_commands(command_keys, remote_patterns, granted_window_glob));
    resolved.has_app_manifest = true;
    return CommandAuthority(std::move(manifests), std::move(resolved));
}

}  // namespace velmo
