// The real window under a window manager: show, focus and hide as the shell relies on them,
// and the exit road. Run on a private display by tests/e2e/test_gtk_backend.py.

#include "framework/builder.h"
#include "framework/gtk/backend.h"

#include "stranger.h"

// gtest before Xlib: Xlib's macros (None, Bool) clash with gtest's names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Answers every backend callback with nothing or false, except the page asset, so each window
// loads a fixed page and no event reaches application code.
struct PageDelegate final : fw::BackendDelegate {
    void dispatch_posted() override {}
    bool window_event(std::string_view, fw::WindowEvent const&) override { return false; }
    // The same page comes back for whatever path is asked, so "index.html" and any other asset all
    // resolve to it.
    std::optional<std::vector<std::uint8_t>> serve_asset(std::string_view) override
    {
        std::string_view const page = "<!doctype html><title>t</title><body>page</body>";
        return std::vector<std::uint8_t>(page.begin(), page.end());
    }
    std::vector<std::string> page_scripts() override { return {}; }
    void tray_icon_event(fw::TrayIconEvent const&) override {}
    void menu_event(std::string_view, fw::MenuEvent const&) override {}
    std::string channel_script(std::string_view, std::string_view) override { return {}; }
    bool is_invocation_key(std::string_view) override { return false; }
    void page_message(fw::PageMessage const&, fw::PageReply) override {}
    void page_committed(std::string_view, std::string_view) override {}
    void page_load_started(std::string_view, std::string_view, std::string_view) override {}
    void quit_requested() override {}
    // Returns a reference to the member, so the delegate has to live as long as anything that
    // keeps that reference.
    std::string const& app_id() override { return id; }
    std::span<fw::Image const> app_icons() override { return {}; }
    std::string id = "app.velmo.desktop";
};

// Runs the default main context until `done` holds; false after the timeout.
bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds timeout = 10s)
{
    // The deadline is checked only between iterations, so one long dispatch can overrun it; a
    // condition already true returns true without pumping at all.
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Without blocking, an iteration returns false when nothing was ready; the short sleep
        // then keeps the loop from spinning while the window manager and WebKit work in other
        // processes.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The condition never holds, so this always runs the whole span and drops the false result; it
// lets pending events settle.
void pump_for(std::chrono::milliseconds span) { pump_until([] { return false; }, span); }

// Each test gets a started backend and an X connection of its own, apart from GTK's, to see
// windows as the X server and window manager see them.
class RealWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A null name takes the display from DISPLAY; a failed assertion here stops the test
        // before the backend starts.
        m_x = XOpenDisplay(nullptr);
        ASSERT_NE(m_x, nullptr) << "no display";
        m_backend = fw::gtk::make_backend();
        ASSERT_TRUE(m_backend->start(m_delegate));
    }

    void TearDown() override
    {
        // Windows go first and the loop runs briefly so their teardown events are handled; the
        // display is closed only if SetUp opened it.
        m_windows.clear();
        pump_for(50ms);
        if (m_x) XCloseDisplay(m_x);
    }

    // Windows start hidden at 400 by 300 so each test decides when to show them; the fixture owns
    // them, and the returned reference lasts until their entry leaves `m_windows`.
    fw::NativeWindow& create(std::string const& title, bool drag_drop = true,
                             std::optional<bool> devtools = std::nullopt)
    {
        fw::WindowSettings settings;
        settings.title = title;
        settings.dragDropEnabled = drag_drop;
        settings.devtools = devtools;
        settings.visible = false;
        settings.width = 400;
        settings.height = 300;
        auto window = m_backend->create_window(settings, "index.html");
        EXPECT_TRUE(window);
        m_windows.push_back(std::move(*window));
        return *m_windows.back();
    }

    // The backend keeps GTK out of its interface; the tests look behind it by title.
    static GtkWindow* toplevel(std::string_view title)
    {
        // The list GTK returns is freed node by node as the loop advances; with repeated titles
        // the last match wins, and none gives null.
        GtkWindow* found = nullptr;
        for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
            char const* t = gtk_window_get_title(GTK_WINDOW(l->data));
            if (t && t == title) found = GTK_WINDOW(l->data);
        }
        return found;
    }

    static WebKitWebView* web_view(std::string_view title)
    {
        GtkWindow* window = toplevel(title);
        // Takes the window's single child to be the web view.
        return window ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))) : nullptr;
    }

    static GdkWindowState gdk_state(std::string_view title)
    {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(toplevel(title)));
        // A window not yet realized has no GdkWindow and reads as no state.
        return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    }

    // The native handle is the GtkWindow.
    Window xid(fw::NativeWindow const& w) const
    {
        // `native_handle()` holds the GtkWindow's address as an integer; its realized GdkWindow
        // gives the X window id.
        auto* window = reinterpret_cast<GtkWidget*>(w.native_handle().value());
        return gdk_x11_window_get_xid(gtk_widget_get_window(window));
    }

    bool viewable(fw::NativeWindow const& w)
    {
        XWindowAttributes attrs{};
        // IsViewable needs the window and all its ancestors mapped; a failed attribute request
        // counts as not viewable.
        return XGetWindowAttributes(m_x, xid(w), &attrs) && attrs.map_state == IsViewable;
    }

    long wm_state(fw::NativeWindow const& w)
    {
        // WM_STATE is set by the window manager and typed with its own atom; its first 32-bit item
        // is the state, -1 when absent.
        return card32_property(xid(w), XInternAtom(m_x, "WM_STATE", False), XInternAtom(m_x, "WM_STATE", False));
    }

    bool iconic(fw::NativeWindow const& w) { return wm_state(w) == IconicState; }

    bool active(fw::NativeWindow const& w)
    {
        // The root window's _NET_ACTIVE_WINDOW names the window the window manager has focused.
        return card32_property(DefaultRootWindow(m_x), XInternAtom(m_x, "_NET_ACTIVE_WINDOW", False), XA_WINDOW) ==
               static_cast<long>(xid(w));
    }

    // Reads the first 32-bit item of a property; Xlib hands format-32 data back as an array of
    // long, hence the cast. Missing property, wrong type or empty data give -1.
    long card32_property(Window window, Atom property, Atom type)
    {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long value = -1;
        if (XGetWindowProperty(m_x, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data) ==
                Success &&
            data) {
            if (count == 1) value = *reinterpret_cast<long*>(data);
            XFree(data);
        }
        return value;
    }

    // Mapping and focus come from the window manager separately, so both are awaited.
    void show_and_wait_active(fw::NativeWindow& w)
    {
        ASSERT_TRUE(w.show());
        ASSERT_TRUE(pump_until([&] { return viewable(w) && active(w); })) << "the shown window became active";
    }

    // Declared first, so destroyed last: the delegate outlives the backend and windows that call
    // it; windows, declared after the backend, are destroyed before it.
    PageDelegate m_delegate;
    std::unique_ptr<fw::Backend> m_backend;
    std::vector<std::unique_ptr<fw::NativeWindow>> m_windows;
    Display* m_x = nullptr;
};

TEST_F(RealWindow, HiddenWindowIsMappedOnlyByShow)
{
    auto& w = create("hidden");
    // The pause gives the window manager time to map the window if anything had asked it to.
    pump_for(300ms);
    EXPECT_FALSE(viewable(w));
    EXPECT_FALSE(w.is_visible());

    // Focus acts only on a visible window: it must not map this one.
    ASSERT_TRUE(w.set_focus());
    pump_for(300ms);
    EXPECT_FALSE(viewable(w));

    show_and_wait_active(w);
    EXPECT_TRUE(w.is_visible());
}

// The owner is the GtkWindow the handle names, found among the live toplevels: no X11
// call is on that road, and a handle whose window is gone names no owner.
TEST_F(RealWindow, AFileDialogBelongsToTheWindowWhoseHandleItIsGiven)
{
    // The owner is shown and active; `gone` is shown, its handle kept, then destroyed by dropping
    // the last entry, leaving a handle to a window that no longer exists.
    auto& owner = create("owner");
    show_and_wait_active(owner);
    auto& gone = create("gone");
    ASSERT_TRUE(gone.show());
    auto const stale = gone.native_handle();
    ASSERT_TRUE(stale);
    m_windows.pop_back();
    pump_for(100ms);

    struct Case {
        std::uintptr_t handle;
        GtkWindow* parent;
    };
    // The live handle must make the dialog transient for the owner's GtkWindow; the stale one must
    // give it no parent.
    for (auto const& c : {Case{owner.native_handle().value(), toplevel("owner")}, Case{*stale, nullptr}}) {
        fw::FileDialogRequest request;
        request.kind = fw::FileDialogRequest::Kind::Save;
        request.file_name = "a.csv";
        request.owner = c.handle;
        bool answered = false;
        m_backend->show_file_dialog(request, [&](std::optional<fw::FilePath> chosen) {
            EXPECT_FALSE(chosen);
            answered = true;
        });
        GtkWindow* dialog = nullptr;
        // The dialog is found by polling the toplevels for a visible file chooser.
        ASSERT_TRUE(pump_until([&] {
            for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l))
                if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                    dialog = GTK_WINDOW(l->data);
            return dialog != nullptr;
        })) << "the dialog is shown";
        EXPECT_EQ(gtk_window_get_transient_for(dialog), c.parent);
        // Cancelling must bring the callback an empty choice.
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        EXPECT_TRUE(pump_until([&] { return answered; }));
        // Gives the cancelled dialog time to go before the next case looks for a visible chooser.
        pump_for(100ms);
    }
}

TEST_F(RealWindow, ShowRestoresAMinimizedWindowAndBringsItForward)
{
    auto& w = create("minimized");
    show_and_wait_active(w);
    // XIconifyWindow asks the window manager through the root window; it then sets WM_STATE to
    // iconic.
    XIconifyWindow(m_x, xid(w), DefaultScreen(m_x));
    XFlush(m_x);
    ASSERT_TRUE(pump_until([&] { return iconic(w); }));
    // Waiting for GTK's state too means `show()` acts on a window GTK already knows is minimized.
    ASSERT_TRUE(pump_until([&] { return gdk_state("minimized") & GDK_WINDOW_STATE_ICONIFIED; }))
        << "GTK has seen the window minimized";

    ASSERT_TRUE(w.show());
    ASSERT_TRUE(w.set_focus());
    EXPECT_TRUE(pump_until([&] { return viewable(w) && !iconic(w); })) << "restored";
    EXPECT_TRUE(pump_until([&] { return active(w); })) << "in front";
}

TEST_F(RealWindow, SetFocusBringsAnotherVisibleWindowForward)
{
    // The window shown second takes the focus from the first.
    auto& first = create("first");
    auto& second = create("second");
    show_and_wait_active(first);
    show_and_wait_active(second);
    ASSERT_FALSE(active(first));
    // Waits until GTK also sees the first window inactive, so `set_focus` acts from that state.
    ASSERT_TRUE(pump_until([&] { return !gtk_window_is_active(toplevel("first")); }))
        << "GTK, too, has seen the first window lose the focus";

    ASSERT_TRUE(first.set_focus());
    EXPECT_TRUE(pump_until([&] { return active(first); }));
    // Already active: showing again changes nothing.
    ASSERT_TRUE(first.show());
    pump_for(200ms);
    EXPECT_TRUE(active(first));
}

TEST_F(RealWindow, HideKeepsThePageAlive)
{
    auto& w = create("kept");
    show_and_wait_active(w);
    // Scripts run only after loading ends, so the page's globals are the ones checked later.
    WebKitWebView* view = web_view("kept");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));

    // Runs a script and waits for its string result; the captureless lambda converts to a C
    // callback and fills `result` through the pointer. A failed evaluation gives "<error>", no
    // answer in time "<timeout>".
    auto evaluate = [&](char const* script) {
        std::optional<std::string> result;
        webkit_web_view_evaluate_javascript(
            view, script, -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer out) {
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
                auto& slot = *static_cast<std::optional<std::string>*>(out);
                slot = value ? std::string(jsc_value_to_string(value)) : std::string("<error>");
                if (value) g_object_unref(value);
            },
            &result);
        pump_until([&] { return result.has_value(); });
        return result.value_or("<timeout>");
    };
    // A global set before hiding must still be there while hidden and after showing again, with
    // the address unchanged.
    EXPECT_EQ(evaluate("window.kept = 42; String(window.kept)"), "42");
    ASSERT_TRUE(w.hide());
    ASSERT_TRUE(pump_until([&] { return !viewable(w); }));
    EXPECT_EQ(evaluate("String(window.kept)"), "42");
    EXPECT_EQ(w.url(), "app://localhost/index.html");
    show_and_wait_active(w);
    EXPECT_EQ(evaluate("String(window.kept)"), "42");
}

TEST_F(RealWindow, LoopbackPagesComeOnlyFromAServerOfThisUser)
{
    // A port of zero means the other-user server could not start.
    velmo::testing::StrangerServer stranger;
    if (!stranger.port()) GTEST_SKIP() << "needs root to listen as another user";
    // A server of this user that takes the connection and never answers: the address
    // changes when the navigation starts.
    int const own = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(own, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(own, 8), 0);
    ASSERT_EQ(::getsockname(own, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::string const own_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    auto& w = create("policy");
    std::string const first = "app://localhost/index.html";
    WebKitWebView* view = web_view("policy");
    ASSERT_TRUE(pump_until([&] { return w.url() == first && !webkit_web_view_is_loading(view); }));
    std::string const port = std::to_string(stranger.port());
    // Both the numeric loopback address and `localhost` to the other user's port must leave the
    // page where it was.
    for (std::string const& url : {"http://127.0.0.1:" + port + "/", "http://localhost:" + port + "/sign-in"}) {
        ASSERT_TRUE(w.navigate(url));
        pump_for(700ms);
        EXPECT_EQ(w.url(), first) << url;
    }
    ASSERT_TRUE(w.navigate(own_url));
    // Only this user's server may be reached: the address changes to it.
    EXPECT_TRUE(pump_until([&] { return w.url() == own_url; })) << w.url();
    ::close(own);
}

// The resolver of this process, which the shell asks for the addresses of a name: names
// of the test's own that the web view, in a process of its own, cannot resolve, so what
// the shell let through ends on the web view's page for an unreachable address. A lookup
// of `held` is answered only once it is cancelled, and from the main loop, as GLib's own
// resolver does.
struct TestResolver {
    // Instance and class structs put their parent first, as GObject subclassing needs.
    GResolver parent_instance;
};
struct TestResolverClass {
    GResolverClass parent_class;
};

// Shared between the test and the resolver's C callbacks, which get no pointer to the test. The
// transparent comparator lets `find` take a C string without building a std::string.
struct TestNames {
    std::map<std::string, std::string, std::less<>> addresses;
    std::string held;
    int pending = 0;    // lookups of `held` not answered yet
    int cancelled = 0;  // lookups of `held` answered as cancelled
};
TestNames test_names;

// Runs when the lookup's cancellable is cancelled and defers the answer to the main loop through
// an idle source; that source's destroy notify releases the task's reference after the error is
// returned.
void answer_cancelled(GCancellable*, gpointer task)
{
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer t) -> gboolean {
            --test_names.pending;
            ++test_names.cancelled;
            g_task_return_new_error(G_TASK(t), G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
            return G_SOURCE_REMOVE;
        },
        task, g_object_unref);
}

void test_lookup_async(GResolver* resolver, gchar const* name, GCancellable* cancellable, GAsyncReadyCallback done,
                       gpointer data)
{
    // With cancellation checks off, the task delivers the answer given here even if the
    // cancellable fires later.
    GTask* task = g_task_new(resolver, cancellable, done, data);
    g_task_set_check_cancellable(task, FALSE);
    // Only the held name with a cancellable is parked; its task reference passes to the cancel
    // handler. GLib calls the handler at once if the cancellable is already cancelled.
    if (cancellable && name == test_names.held) {
        ++test_names.pending;
        g_cancellable_connect(cancellable, G_CALLBACK(answer_cancelled), task, nullptr);
        return;
    }
    // Names missing from the table fail as not found, so the web view is left to try them itself.
    auto const found = test_names.addresses.find(name);
    if (found == test_names.addresses.end()) {
        g_task_return_new_error(task, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "no such name");
    } else {
        GList* list = g_list_append(nullptr, g_inet_address_new_from_string(found->second.c_str()));
        // The list of one address is freed by the destroy notify if nobody takes the result; the
        // task's own reference is dropped below.
        g_task_return_pointer(task, list, reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
    }
    g_object_unref(task);
}

// Flags are ignored; lookups with and without them behave the same.
void test_lookup_with_flags_async(GResolver* resolver, gchar const* name, GResolverNameLookupFlags,
                                  GCancellable* cancellable, GAsyncReadyCallback done, gpointer data)
{
    test_lookup_async(resolver, name, cancellable, done, data);
}

GList* test_lookup_finish(GResolver*, GAsyncResult* result, GError** error)
{
    // Hands the address list to the caller, or sets `error` and returns null.
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

GType test_resolver_type()
{
    // The static is initialised once, registering the type on the first call only. Only the name
    // lookups are replaced; every other resolver function stays GResolver's.
    static GType const type = g_type_register_static_simple(
        G_TYPE_RESOLVER, "VelmoTestResolver", sizeof(TestResolverClass),
        [](gpointer klass, gpointer) {
            auto* resolver = static_cast<GResolverClass*>(klass);
            resolver->lookup_by_name_async = test_lookup_async;
            resolver->lookup_by_name_finish = test_lookup_finish;
            resolver->lookup_by_name_with_flags_async = test_lookup_with_flags_async;
            resolver->lookup_by_name_with_flags_finish = test_lookup_finish;
        },
        sizeof(TestResolver), nullptr, GTypeFlags{});
    return type;
}

// The test's resolver is the default one while it lives.
class TestResolverScope {
public:
    // `g_resolver_get_default` returns a new reference, kept in `m_previous` until the destructor;
    // setting the default takes its own reference, so ours is dropped.
    TestResolverScope() : m_previous(g_resolver_get_default())
    {
        GResolver* resolver = G_RESOLVER(g_object_new(test_resolver_type(), nullptr));
        g_resolver_set_default(resolver);
        g_object_unref(resolver);
    }
    ~TestResolverScope()
    {
        // Restores the earlier resolver, releases the kept reference and empties the names so the
        // next test starts clean.
        g_resolver_set_default(m_previous);
        g_object_unref(m_previous);
        test_names = {};
    }
    // A copy would release `m_previous` twice.
    TestResolverScope(TestResolverScope const&) = delete;
    TestResolverScope& operator=(TestResolverScope const&) = delete;

private:
    GResolver* m_previous;
};

TEST_F(RealWindow, ANameIsCheckedByTheAddressesItResolvesTo)
{
    velmo::testing::StrangerServer stranger;
    if (!stranger.port()) GTEST_SKIP() << "needs root to listen as another user";
    TestResolverScope const resolver;
    // `stranger.test` resolves to the loopback address where the other user's server listens, so
    // the name must be refused just as the address was.
    test_names.addresses = {{"stranger.test", "127.0.0.1"}};
    test_names.held = "held.test";
    std::string const port = std::to_string(stranger.port());

    auto& w = create("names");
    std::string const first = "app://localhost/index.html";
    WebKitWebView* view = web_view("names");
    ASSERT_TRUE(pump_until([&] { return w.url() == first && !webkit_web_view_is_loading(view); }));
    ASSERT_TRUE(w.navigate("http://stranger.test:" + port + "/"));
    pump_for(700ms);
    EXPECT_EQ(w.url(), first) << "another user's server behind the name";
    // A name that does not resolve: the web view tries it itself and shows its own page.
    std::string const unknown = "http://unknown.test:" + port + "/";
    // A name the resolver cannot answer is let through; the web view fails it and shows its own
    // page for that address.
    ASSERT_TRUE(w.navigate(unknown));
    EXPECT_TRUE(pump_until([&] { return w.url() == unknown; })) << w.url();

    // A window closed while its navigation waits for the name's addresses.
    auto& doomed = create("doomed");
    WebKitWebView* doomed_view = web_view("doomed");
    ASSERT_TRUE(pump_until([&] { return doomed.url() == first && !webkit_web_view_is_loading(doomed_view); }));
    ASSERT_TRUE(doomed.navigate("http://held.test:" + port + "/"));
    // One pending lookup shows the navigation is waiting on the held name.
    ASSERT_TRUE(pump_until([] { return test_names.pending == 1; })) << "the navigation waits for the lookup";
    // Dropping the last entry destroys `doomed`, which must cancel its lookup without disturbing
    // the other window.
    m_windows.pop_back();
    EXPECT_TRUE(pump_until([] { return test_names.cancelled == 1; })) << "the lookup ended with its window";
    pump_for(200ms);
    EXPECT_EQ(w.url(), unknown) << "the other window goes on";
}

TEST_F(RealWindow, DeveloperToolsAreOffInReleaseBuildsUnlessAsked)
{
#ifdef NDEBUG
    // Release builds default to off, others to on; an explicit setting overrides either way.
    bool const by_default = false;
#else
    bool const by_default = true;
#endif
    struct Case {
        char const* title;
        std::optional<bool> devtools;
        bool expected;
    };
    for (auto const& c : {Case{"default", std::nullopt, by_default}, Case{"asked on", true, true},
                          Case{"asked off", false, false}}) {
        create(c.title, true, c.devtools);
        WebKitWebView* view = web_view(c.title);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)), c.expected)
            << c.title;
    }
}

// Plays the source side of an X drag of one file over the middle of `target` and
// answers whether the target accepts it.
class FileDrag {
public:
    // A 1x1 unmapped source window declares protocol version 5 and owns XdndSelection, so the
    // target's data requests come to this connection.
    FileDrag(Display* x, Window target) : m_x(x), m_target(target)
    {
        m_source = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        long version = 5;
        XChangeProperty(x, m_source, atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&version), 1);
        XSetSelectionOwner(x, atom("XdndSelection"), m_source, CurrentTime);
    }
    ~FileDrag()
    {
        // XdndLeave ends the drag at the target before the source window goes away.
        send("XdndLeave", {static_cast<long>(m_source), 0, 0, 0, 0});
        XDestroyWindow(m_x, m_source);
        XFlush(m_x);
    }

    // True once the target accepts, false when it refused and kept refusing for a while.
    bool accepted()
    {
        // XdndPosition carries root coordinates, so the target's centre is translated: a 400x300
        // window at root (100, 50) gives (300, 200), packed as (300 << 16) | 200.
        int x = 0, y = 0;
        Window child = 0;
        XWindowAttributes attrs{};
        XGetWindowAttributes(m_x, m_target, &attrs);
        XTranslateCoordinates(m_x, m_target, DefaultRootWindow(m_x), attrs.width / 2, attrs.height / 2, &x, &y, &child);
        // The top byte of the second item holds version 5; its low bit is clear, so the types are
        // the listed ones, here only text/uri-list.
        send("XdndEnter", {static_cast<long>(m_source), 5L << 24, static_cast<long>(atom("text/uri-list")), 0, 0});
        send("XdndPosition", {static_cast<long>(m_source), 0, (static_cast<long>(x) << 16) | y, CurrentTime,
                              static_cast<long>(atom("XdndActionCopy"))});
        bool refused = false;
        bool accepted = false;
        std::optional<std::chrono::steady_clock::time_point> refused_at;
        pump_until(
            [&] {
                handle_events(refused, accepted);
                if (refused && !refused_at) refused_at = std::chrono::steady_clock::now();
                // A refusal stands once nothing has changed it for a while.
                return accepted || (refused_at && std::chrono::steady_clock::now() - *refused_at > 1500ms);
            },
            15s);
        return accepted;
    }

private:
    Atom atom(char const* name) const { return XInternAtom(m_x, name, False); }

    // With an empty event mask, X delivers a client message to the client that created the target
    // window, here GTK.
    void send(char const* type, std::array<long, 5> data)
    {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = m_target;
        ev.xclient.message_type = atom(type);
        ev.xclient.format = 32;
        for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = data[static_cast<std::size_t>(i)];
        XSendEvent(m_x, m_target, False, NoEventMask, &ev);
        XFlush(m_x);
    }

    void handle_events(bool& refused, bool& accepted)
    {
        // Drains this connection's queue. Bit 0 of XdndStatus's second item is the accept flag;
        // selection requests are answered because the target may fetch the list before deciding.
        while (XPending(m_x)) {
            XEvent ev;
            XNextEvent(m_x, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndStatus")) {
                (ev.xclient.data.l[1] & 1 ? accepted : refused) = true;
            } else if (ev.type == SelectionRequest) {
                answer(ev.xselectionrequest);
            }
        }
    }

    void answer(XSelectionRequestEvent const& request)
    {
        std::string_view const uris = "file:///etc/hostname\r\n";
        // The list goes into the property and type the requestor named, as 8-bit data, and
        // SelectionNotify tells it the data is there.
        XChangeProperty(m_x, request.requestor, request.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(uris.data()), static_cast<int>(uris.size()));
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = request.property;
        reply.xselection.time = request.time;
        XSendEvent(m_x, request.requestor, False, NoEventMask, &reply);
        XFlush(m_x);
    }

    Display* m_x;
    Window m_target;
    Window m_source = 0;
};

TEST_F(RealWindow, DroppedFilesAreRefusedWhenDragAndDropIsOff)
{
    for (bool const enabled : {true, false}) {
        // Each window is hidden after its drag, so only the next one is showing when it is dragged
        // over; the temporary FileDrag sends its leave at the end of the expression.
        auto& w = create(enabled ? "drop on" : "drop off", enabled);
        show_and_wait_active(w);
        EXPECT_EQ(FileDrag(m_x, xid(w)).accepted(), enabled) << (enabled ? "enabled" : "disabled");
        ASSERT_TRUE(w.hide());
    }
}

// The whole road: tasks posted before the loop exists, the exit request, the loop's end
// and the process's end with the code, while WebKit's child processes are around.
TEST(RealApp, ExitEndsTheProcessWithItsCode)
{
    // The threadsafe style runs the child as a fresh run of the test binary rather than forking a
    // process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed build exits with 90, kept apart from the awaited 3. The task posted before `run`
    // starts a detached thread that asks to exit 3 after 300 ms, off the main thread; the empty
    // pattern accepts any output.
    EXPECT_EXIT(
        {
            fw::AppContext context;
            context.config.windows = {fw::WindowSettings{}};
            context.config.windows[0].visible = false;
            auto app = fw::Builder(fw::gtk::make_backend()).build(std::move(context));
            if (!app) std::_Exit(90);
            auto handle = app->handle();
            handle.post([handle] {
                // From a worker, once the page's process is starting.
                std::thread([handle] {
                    std::this_thread::sleep_for(300ms);
                    handle.exit(3);
                }).detach();
            });
            app->run({});
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
