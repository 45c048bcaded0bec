// velmo-floor-bytes: the floor of a big page message. One GtkWindow with one
// WebKitWebView on the default web context; each text the page posts to the script
// message handler "bytes" is copied out of the JavaScript value into a buffer of its own,
// the least a shell must do with it. Then it prints one line,
//     received <bytes> VmHWM <KiB before the first message> <KiB now>
// and calls window.__bytes_done(<bytes>) in the page.
//
//     velmo-floor-bytes URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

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
    std::string const script = "window.__bytes_done(" + std::to_string(copy.size()) + ");";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED && g_before == 0) g_before = peak_kib();
}

}  // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fputs("usage: velmo-floor-bytes URL\n", stderr);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Velmo floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    g_signal_connect(manager, "script-message-received::bytes", G_CALLBACK(on_bytes), view);
    webkit_user_content_manager_register_script_message_handler(manager, "bytes");
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
}
