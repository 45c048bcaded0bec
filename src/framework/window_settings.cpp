#include "framework/window_settings.h"

namespace fw {

std::vector<std::string> const& window_settings_keys()
{
    static std::vector<std::string> const keys = {
        "label", "create", "url", "userAgent", "dragDropEnabled", "center",
        "x", "y", "width", "height", "minWidth", "minHeight",
        "maxWidth", "maxHeight", "preventOverflow", "resizable", "maximizable", "minimizable",
        "closable", "title", "fullscreen", "focus", "focusable", "transparent",
        "maximized", "visible", "decorations", "alwaysOnBottom", "alwaysOnTop", "visibleOnAllWorkspaces",
        "contentProtected", "skipTaskbar", "windowClassname", "theme", "titleBarStyle", "trafficLightPosition",
        "hiddenTitle", "acceptFirstMouse", "tabbingIdentifier", "additionalBrowserArgs", "shadow", "windowEffects",
        "incognito", "parent", "proxyUrl", "zoomHotkeysEnabled", "browserExtensionsEnabled", "useHttpsScheme",
        "devtools", "backgroundColor", "backgroundThrottling", "javascriptDisabled", "allowLinkPreview", "disableInputAccessoryView",
        "dataDirectory", "dataStoreIdentifier", "scrollBarStyle", "noRedirectionBitmap", "limitNavigationsToAppBoundDomains", "generalAutofillEnabled",
        "activityName", "createdByActivityName", "requestedBySceneIdentifier",
    };
    return keys;
}

}  // namespace fw
