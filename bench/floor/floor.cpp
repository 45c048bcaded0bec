// velmo-floor: the floor that the shell's figures are measured against. One GtkWindow
// with one WebKitWebView on the default web context, showing the page it is given, and
// nothing else. With --echo the page may post text to the script message handler
// "bare" and gets it back through webkit_web_view_evaluate_javascript as
// window.__bare_answer(text), the least a page call can cost here.
//
//     velmo-floor [--echo] URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void on_bare(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view)
{
    char* id = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::string const script = std::string("window.__bare_answer(") + id + ");";
    g_free(id);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    bool const echo = argc > 2 && std::strcmp(argv[1], "--echo") == 0;
    if (argc != (echo ? 3 : 2)) {
        std::fputs("usage: velmo-floor [--echo] URL\n", stderr);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Velmo floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    if (echo) {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
        g_signal_connect(manager, "script-message-received::bare", G_CALLBACK(on_bare), view);
        webkit_user_content_manager_register_script_message_handler(manager, "bare");
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
    gtk_widget_show_all(window);
    gtk_main();
}
