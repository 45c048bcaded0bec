#include "framework/base/error.h"

#include <cstring>
#include <fmt/format.h>

namespace fw {

Error os_error(int errnum)
{
    char buffer[256];
    // GNU strerror_r returns the message, possibly not in our buffer.
    char const* text = strerror_r(errnum, buffer, sizeof buffer);
    return Error{fmt::format("{} (os error {})", text, errnum)};
}

}  // namespace fw
