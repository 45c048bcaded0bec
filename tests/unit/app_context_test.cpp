#include "context/app_context.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace velmo {
namespace {

using nlohmann::json;

template<typename T>
json opt(std::optional<T> const& value)
{
    return value ? json(*value) : json(nullptr);
}

template<typename E>
json opt_enum(std::optional<E> const& value)
{
    return value ? json(static_cast<int>(*value)) : json(nullptr);
}

// Every setting by the reader's key; absent values are null, enums their position.
std::map<std::string, json> by_key(fw::WindowSettings const& w)
{
    auto colour = w.backgroundColor ? json{w.backgroundColor->r, w.backgroundColor->g, w.backgroundColor->b,
                                           w.backgroundColor->a}
                                    : json(nullptr);
    auto lights = w.trafficLightPosition ? json{w.trafficLightPosition->x, w.trafficLightPosition->y} : json(nullptr);
    return {
        {"label", w.label}, {"create", w.create}, {"url", w.url}, {"userAgent", opt(w.userAgent)},
        {"dragDropEnabled", w.dragDropEnabled}, {"center", w.center}, {"x", opt(w.x)}, {"y", opt(w.y)},
        {"width", w.width}, {"height", w.height}, {"minWidth", opt(w.minWidth)}, {"minHeight", opt(w.minHeight)},
        {"maxWidth", opt(w.maxWidth)}, {"maxHeight", opt(w.maxHeight)}, {"preventOverflow", opt(w.preventOverflow)},
        {"resizable", w.resizable}, {"maximizable", w.maximizable}, {"minimizable", w.minimizable},
        {"closable", w.closable}, {"title", w.title}, {"fullscreen", w.fullscreen}, {"focus", w.focus},
        {"focusable", w.focusable}, {"transparent", w.transparent}, {"maximized", w.maximized},
        {"visible", w.visible}, {"decorations", w.decorations}, {"alwaysOnBottom", w.alwaysOnBottom},
        {"alwaysOnTop", w.alwaysOnTop}, {"visibleOnAllWorkspaces", w.visibleOnAllWorkspaces},
        {"contentProtected", w.contentProtected}, {"skipTaskbar", w.skipTaskbar},
        {"windowClassname", opt(w.windowClassname)}, {"theme", opt_enum(w.theme)},
        {"titleBarStyle", static_cast<int>(w.titleBarStyle)}, {"trafficLightPosition", lights},
        {"hiddenTitle", w.hiddenTitle}, {"acceptFirstMouse", w.acceptFirstMouse},
        {"tabbingIdentifier", opt(w.tabbingIdentifier)}, {"additionalBrowserArgs", opt(w.additionalBrowserArgs)},
        {"shadow", w.shadow}, {"windowEffects", opt(w.windowEffects)}, {"incognito", w.incognito},
        {"parent", opt(w.parent)}, {"proxyUrl", opt(w.proxyUrl)}, {"zoomHotkeysEnabled", w.zoomHotkeysEnabled},
        {"browserExtensionsEnabled", w.browserExtensionsEnabled}, {"useHttpsScheme", w.useHttpsScheme},
        {"devtools", opt(w.devtools)}, {"backgroundColor", colour},
        {"backgroundThrottling", opt_enum(w.backgroundThrottling)}, {"javascriptDisabled", w.javascriptDisabled},
        {"allowLinkPreview", w.allowLinkPreview}, {"disableInputAccessoryView", w.disableInputAccessoryView},
        {"dataDirectory", opt(w.dataDirectory)}, {"dataStoreIdentifier", opt(w.dataStoreIdentifier)},
        {"scrollBarStyle", static_cast<int>(w.scrollBarStyle)}, {"noRedirectionBitmap", w.noRedirectionBitmap},
        {"limitNavigationsToAppBoundDomains", w.limitNavigationsToAppBoundDomains},
        {"generalAutofillEnabled", w.generalAutofillEnabled}, {"activityName", opt(w.activityName)},
        {"createdByActivityName", opt(w.createdByActivityName)},
        {"requestedBySceneIdentifier", opt(w.requestedBySceneIdentifier)},
    };
}

std::map<std::string, json> const& program_choices()
{
    static std::map<std::string, json> const choices = {
        {"label", "main"},      {"url", "index.html"},      {"title", "Velmo"},
        {"width", 1200.0},      {"height", 800.0},          {"minWidth", 900.0},
        {"minHeight", 600.0},   {"visible", false},         {"dragDropEnabled", false},
    };
    return choices;
}

// What the window of the program holds: its choices, and the framework's defaults elsewhere.
std::map<std::string, json> expected_main_window()
{
    std::map<std::string, json> expected = program_choices();
    for (char const* key : {"create", "resizable", "maximizable", "minimizable", "closable", "decorations", "focus",
                            "focusable", "shadow", "allowLinkPreview", "generalAutofillEnabled"})
        expected.emplace(key, true);
    for (char const* key :
         {"center", "fullscreen", "maximized", "transparent", "alwaysOnTop", "alwaysOnBottom", "skipTaskbar",
          "contentProtected", "visibleOnAllWorkspaces", "incognito", "zoomHotkeysEnabled", "browserExtensionsEnabled",
          "useHttpsScheme", "javascriptDisabled", "noRedirectionBitmap", "hiddenTitle", "acceptFirstMouse",
          "disableInputAccessoryView", "limitNavigationsToAppBoundDomains"})
        expected.emplace(key, false);
    for (char const* key :
         {"x", "y", "maxWidth", "maxHeight", "devtools", "userAgent", "backgroundColor", "backgroundThrottling", "theme",
          "proxyUrl", "dataDirectory", "additionalBrowserArgs", "parent", "preventOverflow", "windowEffects",
          "trafficLightPosition", "windowClassname", "tabbingIdentifier", "dataStoreIdentifier", "activityName",
          "createdByActivityName", "requestedBySceneIdentifier"})
        expected.emplace(key, nullptr);
    expected.emplace("titleBarStyle", 0);
    expected.emplace("scrollBarStyle", 0);
    return expected;
}

TEST(AppConfig, HoldsTheCompiledInValues)
{
    fw::AppConfig const config = build_app_config();
    EXPECT_EQ(config.product_name, "Velmo");
    EXPECT_EQ(config.version, "0.6.2");
    EXPECT_EQ(config.identifier, "app.velmo.desktop");
    EXPECT_EQ(config.identifier.size(), 17u);
    EXPECT_EQ(config.windows.size(), 1u);
    EXPECT_EQ(config.frontend_folder, "../src");
    EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png", "icons/icon.icns",
                                                             "icons/icon.ico"}));
    EXPECT_EQ(config.licence_file, "installer/license.rtf");
    EXPECT_EQ(config.external_binaries, std::vector<std::string>{"binaries/velmo-server"});
    ASSERT_EQ(config.plugin_settings.size(), 1u);
    EXPECT_EQ(config.plugin_settings.at("shell"), json::parse(R"({"open": true})"));
}

TEST(AppConfig, MainWindowSetsItsChoicesAndKeepsEveryOtherDefault)
{
    auto const expected = expected_main_window();
    auto const& keys = fw::window_settings_keys();
    ASSERT_EQ(keys.size(), 63u);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 63u);
    ASSERT_EQ(expected.size(), 63u);

    auto const window = by_key(build_app_config().windows.at(0));
    auto const defaults = by_key(fw::WindowSettings{});
    for (auto const& key : keys) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(window.contains(key));
        EXPECT_EQ(window.at(key), expected.at(key));
        // Label and url are the program's choices and the framework's defaults alike.
        bool const chosen = program_choices().contains(key) && key != "label" && key != "url";
        if (chosen) EXPECT_NE(defaults.at(key), window.at(key));
        else EXPECT_EQ(defaults.at(key), window.at(key));
    }
    EXPECT_EQ(window.size(), 63u);  // the table above knows no key the reader does not
}

TEST(PackageInfo, HoldsTheCompiledInValues)
{
    fw::PackageInfo const info = build_package_info();
    EXPECT_EQ(info.name, "Velmo");
    EXPECT_EQ(info.version, (fw::SemVer{.major = 0, .minor = 6, .patch = 2, .pre = "", .build = ""}));
    EXPECT_TRUE(info.version.pre.empty());
    EXPECT_TRUE(info.version.build.empty());
    EXPECT_TRUE(info.version == *fw::SemVer::parse("0.6.2"));
    EXPECT_TRUE(info.version > *fw::SemVer::parse("0.6.2-rc.1"));
    EXPECT_TRUE(info.version < *fw::SemVer::parse("0.6.10"));
    EXPECT_TRUE(info.version > *fw::SemVer::parse("0.5.99"));
    EXPECT_EQ(info.authors, "");
    EXPECT_EQ(info.description, "Velmo desktop shell");
    EXPECT_EQ(info.package_name, "velmo-desktop");
}

TEST(AppContext, HoldsTheAssetsAndTheDefaultWindowIcon)
{
    fw::AppContext const context = build_app_context(build_asset_table());
    EXPECT_EQ(context.config.product_name, "Velmo");
    ASSERT_TRUE(context.assets);
    auto page = context.assets->fetch("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), 626u);
    ASSERT_TRUE(context.default_window_icon);
    EXPECT_EQ(context.default_window_icon->rgba.size(), 4096u);
    // The window icon list: the group at each of its sizes, the default icon among them.
    std::vector<std::uint32_t> sizes;
    for (auto const& icon : context.window_icons) {
        EXPECT_EQ(icon.height, icon.width);
        EXPECT_EQ(icon.rgba.size(), std::size_t{icon.width} * icon.height * 4);
        sizes.push_back(icon.width);
    }
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 256}));
    EXPECT_EQ(context.window_icons[2], *context.default_window_icon);
    EXPECT_EQ(context.package_info.package_name, "velmo-desktop");
}

}  // namespace
}  // namespace velmo
