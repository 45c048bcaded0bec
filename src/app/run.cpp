#include "app/run.h"

#include "app/run_events.h"
#include "commands/handle_invoke.h"
#include "context/app_context.h"
#include "context/asset_table.h"
#include "sidecar/navigate.h"
#include "sidecar/setup.h"
#include "tray/tray.h"

#include "framework/console.h"
#include "framework/base/fatal.h"
#include "framework/plugins/dialog.h"
#include "framework/plugins/process.h"
#include "framework/plugins/single_instance.h"
#include "framework/base/thread.h"

#include <cstdlib>
#include <optional>

namespace velmo {

namespace {
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;
}

fw::Builder make_builder(std::unique_ptr<fw::Backend> backend)
{
    fw::Builder builder(std::move(backend));
    builder.plugin(fw::single_instance::init(on_second_instance))
        .plugin(fw::process::init())
        .plugin(fw::dialog::init())
        .invoke_handler(handle_invoke)
        .setup(setup_shell)
        .on_window_event(hide_on_close)
        .on_window_event(reload_after_web_process_end);
    return builder;
}

fw::AppContext create_context_on_thread()
{
    AssetTable assets = build_asset_table();
    std::optional<fw::AppContext> context;
    auto completed = fw::run_thread_and_wait(context_stack_size, "app-context",
                                             [&context, assets = std::move(assets)]() mutable {
                                                 context.emplace(build_app_context(std::move(assets)));
                                             });
    if (!completed) fw::fatal_error("unable to create thread with 8MiB stack: " + completed.error().message);
    if (!*completed) {
        fw::write_error("the generated application context failed during creation\n");
        std::_Exit(fw::fatal_exit_code);
    }
    return std::move(*context);
}

}  // namespace velmo
