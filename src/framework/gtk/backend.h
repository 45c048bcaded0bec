#pragma once
// The real backend: GTK 3 and WebKitGTK. No toolkit header leaks from here.

#include "framework/backend.h"

#include <memory>

namespace fw::gtk {

std::unique_ptr<Backend> make_backend();

}  // namespace fw::gtk
