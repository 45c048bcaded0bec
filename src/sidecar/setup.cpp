#include "sidecar/setup.h"

#include "tray/tray.h"

namespace velmo {

fw::Result<void> setup_shell(fw::AppHandle const& app)
{
    // The sidecar's launch arrives with the sidecar itself; the tray comes after it.
    return build_tray(app);
}

}  // namespace velmo
