#include "app/run.h"
#include "app/run_events.h"

#include "framework/base/fatal.h"
#include "framework/gtk/backend.h"

namespace velmo {

void run()
{
    fw::Builder builder = make_builder(fw::gtk::make_backend());
    fw::AppContext context = create_context_on_thread();
    auto app = std::move(builder).build(std::move(context));
    if (!app) fw::fatal_error("error while building the application: " + app.error().message);
    app->run(on_run_event);
}

void shell_main() { run(); }

}  // namespace velmo

int main() { velmo::shell_main(); }
