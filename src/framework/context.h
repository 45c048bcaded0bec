#pragma once
// What an application is built from: configuration, embedded assets, default icon,
// package information and the command authority. The application fills it in; the
// framework owns it once the build has taken it.

#include "framework/access/acl.h"
#include "framework/assets.h"
#include "framework/semver.h"
#include "framework/window_settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// RGBA, four bytes a pixel, rows top to bottom.
struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(Image const&, Image const&) = default;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    std::string frontend_folder;
    std::vector<std::string> bundle_icons;
    std::string licence_file;
    std::vector<std::string> external_binaries;
    // Plug-in name to its settings, read by each plug-in when it is initialised.
    std::map<std::string, nlohmann::json, std::less<>> plugin_settings;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    AppConfig config;
    std::unique_ptr<Assets const> assets;
    std::optional<Image> default_window_icon;
    // The same icon at every size of its group, smallest first: the windows' icon list,
    // and what a tray host picks from. Empty when the group cannot be loaded.
    std::vector<Image> window_icons;
    PackageInfo package_info;
    std::unique_ptr<Authority const> authority;
};

}  // namespace fw
