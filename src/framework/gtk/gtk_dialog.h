#pragma once

#include "framework/file_dialog.h"

namespace fw::gtk {

// A GtkFileChooserNative (the desktop portal where one runs, GTK's own dialog otherwise),
// transient for the live toplevel that `request.owner` names (WebWindow::native_handle).
// Main thread.
void show_native_file_dialog(FileDialogRequest const& request, FileDialogDone done);

}  // namespace fw::gtk
