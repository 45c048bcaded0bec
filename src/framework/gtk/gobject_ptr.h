#pragma once
// Owning holders for GLib and GTK objects, so no bare unref, free or destroy is needed
// anywhere in the backend.

#include "framework/glib_ptr.h"

#include <gtk/gtk.h>

#include <memory>

namespace fw::gtk {

using fw::GCharPtr;
using fw::GErrorPtr;
using fw::GObjectPtr;

// A top-level widget: GTK's list of toplevels holds it until it is destroyed, so the
// owner destroys it rather than unreferencing it.
struct WidgetDestroy {
    void operator()(GtkWidget* widget) const
    {
        if (widget) gtk_widget_destroy(widget);
    }
};
using ToplevelPtr = std::unique_ptr<GtkWidget, WidgetDestroy>;

struct EventFree {
    void operator()(GdkEvent* event) const
    {
        if (event) gdk_event_free(event);
    }
};
using GdkEventPtr = std::unique_ptr<GdkEvent, EventFree>;

}  // namespace fw::gtk
