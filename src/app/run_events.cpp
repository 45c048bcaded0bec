#include "app/run_events.h"

namespace velmo {

void on_run_event(fw::AppHandle const&, fw::RunEvent const&)
{
    // The sidecar's stop arrives with the sidecar itself.
}

}  // namespace velmo

#include "framework/plugins/single_instance.h"

namespace velmo {

void restart_app(fw::AppHandle const& app)
{
    fw::single_instance::release(app);
    app.restart();
}

}  // namespace velmo
