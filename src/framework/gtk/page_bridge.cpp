#include "framework/gtk/page_bridge.h"

namespace fw::gtk {

void attach_page_bridge(WebKitWebView*, BackendDelegate&, std::string const&)
{
    // The message channel arrives with the access-control work.
}

}  // namespace fw::gtk
