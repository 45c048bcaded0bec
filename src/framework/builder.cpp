#include "framework/builder.h"

#include "framework/app_core.h"

namespace fw {

Builder::Builder(std::unique_ptr<Backend> backend)
    : m_backend(std::move(backend)),
      m_invoke_handler([](Invoke) { return false; }),
      m_setup([](AppHandle const&) -> Result<void> { return {}; })
{
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin)
{
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler)
{
    m_invoke_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler)
{
    m_window_event_handlers.push_back(std::move(handler));
    return *this;
}

Result<App> Builder::build(AppContext context) &&
{
    auto core = std::make_shared<AppCore>(std::move(context), std::move(m_backend));
    core->self = core;
    core->invoke_handler = std::move(m_invoke_handler);
    core->setup = std::move(m_setup);
    core->window_event_handlers = std::move(m_window_event_handlers);

    AppHandle app(core);
    static nlohmann::json const no_settings;
    // Each plug-in joins the list once initialised, so it never sees events before that.
    for (auto& plugin : m_plugins) {
        auto const& all = core->context.config.plugin_settings;
        auto it = all.find(plugin->name());
        FW_TRY_VOID(plugin->initialize(app, it == all.end() ? no_settings : it->second));
        core->plugins.push_back(std::move(plugin));
    }
    return App(std::move(core));
}

}  // namespace fw
