#include "app/run_events.h"

namespace velmo {

void on_run_event(fw::AppHandle const&, fw::RunEvent const&)
{
    // The sidecar's stop arrives with the sidecar itself.
}

}  // namespace velmo
