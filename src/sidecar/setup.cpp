#include "sidecar/setup.h"

namespace velmo {

fw::Result<void> setup_shell(fw::AppHandle const&)
{
    // The sidecar's launch arrives with the sidecar itself.
    return {};
}

}  // namespace velmo
