#pragma once

#include "framework/context.h"
#include "framework/gtk/gobject_ptr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace fw::gtk {

// A pixbuf holding its own copy of an RGBA image.
inline GObjectPtr<GdkPixbuf> pixbuf_of(Image const& image)
{
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                           static_cast<int>(image.width),
                                                           static_cast<int>(image.height),
                                                           static_cast<int>(image.width * 4)));
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace fw::gtk
