#pragma once
// The page side of the message channel: the scripts added to every page of a window and
// the script-message handler that carries `window.__velmo.invoke` calls.

#include "framework/backend.h"

#include <webkit2/webkit2.h>

#include <cstddef>
#include <string>

namespace fw::gtk {

// The scheme that carries calls with big byte arrays beside their text. Once per context.
void register_bulk_scheme(WebKitWebContext* context);
// Lowers the bytes one call may carry beside its text (the test build's switch).
void limit_bulk_attachments(WebKitWebContext* context, std::size_t limit);

// Main thread, once per window, before its first page loads.
void attach_page_bridge(WebKitWebView* view, BackendDelegate& delegate, std::string const& window_label);

}  // namespace fw::gtk
