#pragma once
// Owning holders for GLib and GTK objects, so no bare unref, free or destroy is needed
// anywhere in the backend.

#include <glib-object.h>
#include <gtk/gtk.h>

#include <memory>

namespace fw::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object) g_object_unref(object);
    }
};
template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const
    {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// A top-level widget: GTK's list of toplevels holds it until it is destroyed, so the
// owner destroys it rather than unreferencing it.
struct WidgetDestroy {
    void operator()(GtkWidget* widget) const
    {
        if (widget) gtk_widget_destroy(widget);
    }
};
using ToplevelPtr = std::unique_ptr<GtkWidget, WidgetDestroy>;

}  // namespace fw::gtk
