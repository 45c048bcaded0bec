#pragma once
// The real backend: GTK 3 and WebKitGTK. No toolkit header leaks from here.

#include "framework/backend.h"

#include <cstddef>
#include <memory>

namespace fw::gtk {

struct BackendOptions {
    // The bytes one page call may carry beside its text; 0 keeps the framework's limit.
    // Only the test build lowers it.
    std::size_t bulk_attachment_limit = 0;
};

std::unique_ptr<Backend> make_backend(BackendOptions options = {});

}  // namespace fw::gtk
