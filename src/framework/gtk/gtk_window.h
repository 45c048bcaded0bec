#pragma once

#include "framework/backend.h"
#include "framework/gtk/gobject_ptr.h"

#include <webkit2/webkit2.h>

namespace fw::gtk {

// A web context that serves the app:// scheme from the delegate's assets.
GObjectPtr<WebKitWebContext> make_web_context(BackendDelegate& delegate);

Result<std::unique_ptr<NativeWindow>> create_gtk_window(WebKitWebContext* context, BackendDelegate& delegate,
                                                        WindowSettings const& settings, std::string const& start_url);

// The asset address the first page of a window is served from.
inline constexpr char const* asset_origin = "app://localhost";

}  // namespace fw::gtk
