#include "framework/app_core.h"

namespace fw {

namespace {

// Runs `op` at once on the main thread, else posts it and reports only whether the post took.
template<typename Op>
Result<void> on_main(std::shared_ptr<WindowCore> const& window, Op op)
{
    auto app = window->app.lock();
    if (!app) return fail("the application has ended");
    if (std::this_thread::get_id() == app->main_thread) return op(*window->native);
    if (!app->post([window, op] { (void)op(*window->native); })) return fail("the event loop is closed");
    return {};
}

}  // namespace

std::string const& Window::label() const { return m_core->label; }

AppHandle Window::app() const { return AppHandle(m_core->app.lock()); }

Result<void> Window::navigate(std::string url) const
{
    return on_main(m_core, [url = std::move(url)](NativeWindow& w) { return w.navigate(url); });
}

Result<void> Window::replace_page(std::string url) const
{
    return on_main(m_core, [url = std::move(url)](NativeWindow& w) { return w.replace_page(url); });
}

Result<void> Window::show() const { return on_main(m_core, [](NativeWindow& w) { return w.show(); }); }
Result<void> Window::hide() const { return on_main(m_core, [](NativeWindow& w) { return w.hide(); }); }
Result<void> Window::set_focus() const { return on_main(m_core, [](NativeWindow& w) { return w.set_focus(); }); }

bool Window::is_visible() const { return m_core->native->is_visible(); }
std::string Window::url() const { return m_core->native->url(); }
Result<std::uintptr_t> Window::native_handle() const { return m_core->native->native_handle(); }
void Window::set_activation_token(std::string const& token) const { m_core->native->set_activation_token(token); }

}  // namespace fw
