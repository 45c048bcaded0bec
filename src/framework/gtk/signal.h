#pragma once
// Connects GLib signals and idle callbacks to C++ callables. The callable is moved to the
// heap and GLib owns it from then on: its destroy-notify frees it when the handler is
// disconnected (or its instance finalized) or when the idle source is removed.

#include <glib-object.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace fw::gtk {

namespace detail {

template<typename Signature>
struct SignalThunk;

template<typename R, typename... Args>
struct SignalThunk<R(Args...)> {
    template<typename F>
    static R call(Args... args, gpointer data)
    {
        return (*static_cast<F*>(data))(args...);
    }
};

template<typename F>
void free_closure_data(gpointer data, GClosure*)
{
    std::unique_ptr<F> owned(static_cast<F*>(data));
}

template<typename F>
void free_data(gpointer data)
{
    std::unique_ptr<F> owned(static_cast<F*>(data));
}

template<typename F>
gboolean run_once(gpointer data)
{
    (*static_cast<F*>(data))();
    return G_SOURCE_REMOVE;
}

}  // namespace detail

enum class SignalOrder { Before, After };

// `Signature` is the handler's C signature without the trailing user-data pointer, e.g.
// gboolean(GtkWidget*, GdkEvent*) for "delete-event". Main thread. Returns the handler
// id, 0 when the instance has no such signal (the callable is freed then).
template<typename Signature, typename F>
gulong connect_signal(gpointer instance, char const* signal, F&& handler, SignalOrder order = SignalOrder::Before)
{
    using Fn = std::decay_t<F>;
    auto owned = std::make_unique<Fn>(std::forward<F>(handler));
    GClosure* closure = g_cclosure_new(reinterpret_cast<GCallback>(&detail::SignalThunk<Signature>::template call<Fn>),
                                       owned.release(), &detail::free_closure_data<Fn>);
    // Hold a reference of our own across the connect, so that a failed connect
    // still frees the callable.
    g_closure_ref(closure);
    g_closure_sink(closure);
    gulong const id = g_signal_connect_closure(instance, signal, closure, order == SignalOrder::After);
    g_closure_unref(closure);
    return id;
}

// Runs `task` once from the default main context's loop. Any thread; never waits.
template<typename F>
guint run_when_idle(F&& task, int priority = G_PRIORITY_DEFAULT)
{
    using Fn = std::decay_t<F>;
    auto owned = std::make_unique<Fn>(std::forward<F>(task));
    return g_idle_add_full(priority, &detail::run_once<Fn>, owned.release(), &detail::free_data<Fn>);
}

}  // namespace fw::gtk
