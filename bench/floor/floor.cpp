// velmo-floor: the floor that the shell's figures are measured against. One GtkWindow
// with one WebKitWebView on the default web context, showing the page it is given, and
// nothing else.
//   --echo   the page may post text to the script message handler "bare" and gets it
//            back through webkit_web_view_evaluate_javascript as window.__bare_answer(text),
//            the least a page call can cost here.
//   --bytes  each text the page posts to the handler "bytes" is copied out of the
//            JavaScript value into a buffer of its own, the least a shell must do with a
//            big message; then it prints one line,
//                received <bytes> VmHWM <KiB before the first message> <KiB now>
//            and calls window.__bytes_done(<bytes>) in the page.
//   --flood  as --echo, and each text any frame posts to the handler "flood" is taken
//            out of its JavaScript value (as the shell takes a message before it can
//            read or drop it) and let go; nothing is printed or answered for those.
//
//     velmo-floor [--echo | --bytes | --flood] URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void run_in_page(gpointer view, std::string const& script)
{
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

void on_bare(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view)
{
    char* id = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::string const script = std::string("window.__bare_answer(") + id + ");";
    g_free(id);
    run_in_page(view, script);
}

long peak_kib()
{
    long kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld", &kib) == 1) break;
        std::fclose(f);
    }
    return kib;
}

long g_before = 0;

void on_bytes(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view)
{
    GBytes* bytes = jsc_value_to_string_as_bytes(webkit_javascript_result_get_js_value(result));
    gsize size = 0;
    auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
    std::vector<char> copy(data, data + size);
    g_bytes_unref(bytes);
    std::printf("received %zu VmHWM %ld %ld\n", copy.size(), g_before, peak_kib());
    std::fflush(stdout);
    run_in_page(view, "window.__bytes_done(" + std::to_string(copy.size()) + ");");
}

std::uint64_t g_flooded = 0;

void on_flood(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    GBytes* bytes = jsc_value_to_string_as_bytes(webkit_javascript_result_get_js_value(result));
    g_flooded += g_bytes_get_size(bytes);
    g_bytes_unref(bytes);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED && g_before == 0) g_before = peak_kib();
}

void handle_messages(GtkWidget* view, char const* name, GCallback handler)
{
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    std::string const signal = std::string("script-message-received::") + name;
    g_signal_connect(manager, signal.c_str(), handler, view);
    webkit_user_content_manager_register_script_message_handler(manager, name);
}

}  // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    char const* mode = argc > 2 ? argv[1] : "";
    bool const echo = std::strcmp(mode, "--echo") == 0;
    bool const bytes = std::strcmp(mode, "--bytes") == 0;
    bool const flood = std::strcmp(mode, "--flood") == 0;
    if (argc != (echo || bytes || flood ? 3 : 2)) {
        std::fputs("usage: velmo-floor [--echo | --bytes | --flood] URL\n", stderr);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Velmo floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    if (echo || flood) handle_messages(view, "bare", G_CALLBACK(on_bare));
    if (flood) handle_messages(view, "flood", G_CALLBACK(on_flood));
    if (bytes) {
        handle_messages(view, "bytes", G_CALLBACK(on_bytes));
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
    gtk_widget_show_all(window);
    gtk_main();
}
