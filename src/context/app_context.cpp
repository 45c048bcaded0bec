#include "context/app_context.h"

#include "context/capability.h"
#include "context/fault.h"
#include "context/icon.h"

#include "framework/base/thread.h"

#include <memory>

namespace velmo {

namespace {

fw::WindowSettings main_window_settings()
{
    fw::WindowSettings window;
    window.label = "main";
    window.url = "index.html";
    window.title = "Velmo";
    window.width = 1200.0;
    window.height = 800.0;
    window.minWidth = 900.0;
    window.minHeight = 600.0;
    window.visible = false;
    window.dragDropEnabled = false;
    return window;
}

// Built-in data cannot fail to convert; if it did, the build of the program is broken.
template<typename T>
T expect_builtin(fw::Result<T> result, char const* what)
{
    if (!result) fw::thread_fatal(std::string(what) + ": " + result.error().message);
    return std::move(*result);
}

}  // namespace

fw::AppConfig build_app_config()
{
    fw::AppConfig config;
    config.product_name = "Velmo";
    config.version = "0.6.2";
    config.identifier = app_identifier;
    config.windows = {main_window_settings()};
    config.frontend_folder = "../src";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.licence_file = "installer/license.rtf";
    config.external_binaries = {"binaries/velmo-server"};
    nlohmann::json shell = nlohmann::json::object();
    shell["open"] = true;
    config.plugin_settings.emplace("shell", std::move(shell));
    return config;
}

fw::PackageInfo build_package_info()
{
    return fw::PackageInfo{
        .name = "Velmo",
        .version = expect_builtin(fw::SemVer::parse("0.6.2"), "package version"),
        .authors = "",
        .description = "Velmo desktop shell",
        .package_name = "velmo-desktop",
    };
}

fw::AppContext build_app_context(AssetTable assets)
{
    if (context_fault_requested()) fw::thread_fatal("context creation failed on request of the test fault switch");

    fw::AppContext context;
    context.config = build_app_config();
    context.assets = std::make_unique<AssetTable>(std::move(assets));
    context.default_window_icon = load_default_window_icon();
    context.window_icons = load_default_window_icons();
    context.package_info = build_package_info();
    ManifestTable manifests = build_permission_manifests();
    context.authority = std::make_unique<CommandAuthority>(
        expect_builtin(build_command_authority(std::move(manifests)), "command authority"));
    return context;
}

}  // namespace velmo
