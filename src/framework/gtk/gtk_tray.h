#pragma once

#include "framework/backend.h"
#include "framework/tray.h"

#include <memory>

namespace fw::gtk {

// An XEmbed tray icon. Without a tray host it waits, unseen, for one to appear.
Result<std::unique_ptr<NativeTray>> create_gtk_tray(BackendDelegate& delegate, TrayOptions const& options);

}  // namespace fw::gtk
