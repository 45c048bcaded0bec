#pragma once

#include "framework/base/error.h"

#include <cstdint>

namespace fw::posix {

// Opens a TCP connection to 127.0.0.1:`port`, blocking, with the system's own connect
// time-out, and closes it at once without sending anything.
Result<void> probe_loopback(std::uint16_t port);

}  // namespace fw::posix
