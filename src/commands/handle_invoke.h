#pragma once

#include "framework/ipc/invoke.h"

namespace velmo {

// The application's command handler: routes the page's desktop commands by name.
// False for a name that is none of them. Main thread.
bool handle_invoke(fw::Invoke call);

}  // namespace velmo
