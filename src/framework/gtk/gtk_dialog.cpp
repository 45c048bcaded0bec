#include "framework/gtk/gtk_dialog.h"

#include "framework/gtk/gobject_ptr.h"
#include "framework/gtk/signal.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw::gtk {

namespace {

// The toplevel that `handle` names, if it still exists: the handle is only compared,
// never followed, until it is found among the live ones.
GtkWindow* toplevel_of(std::uintptr_t handle)
{
    GtkWindow* found = nullptr;
    for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l))
        if (reinterpret_cast<std::uintptr_t>(l->data) == handle) found = GTK_WINDOW(l->data);
    return found;
}

// A local path where the item has one, else its URI.
std::optional<FilePath> chosen_item(GtkFileChooser* chooser)
{
    if (GCharPtr filename{gtk_file_chooser_get_filename(chooser)}) return FilePath::from_path(filename.get());
    if (GCharPtr uri{gtk_file_chooser_get_uri(chooser)}) return FilePath::from_url(uri.get());
    return std::nullopt;
}

// A label without its mnemonic, as a title shows it: "_" marks the next key ("__" is a
// "_"), and translations that keep a Latin key add it as "(_X)", which goes whole.
std::string without_mnemonic(std::string_view label)
{
    std::string text;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label.substr(i, 2) == "(_" && label.size() > i + 3 && label[i + 3] == ')' &&
            static_cast<unsigned char>(label[i + 2]) < 0x80) {
            i += 3;
            continue;
        }
        if (label[i] != '_') {
            text += label[i];
        } else if (i + 1 < label.size() && label[i + 1] == '_') {
            text += '_';
            ++i;
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// A save dialog given no title reads as the desktop's own: GTK's "Save As", in the
// user's language.
std::optional<std::string> title_of(FileDialogRequest const& request)
{
    if (request.title || request.kind != FileDialogRequest::Kind::Save) return request.title;
    return without_mnemonic(g_dpgettext2("gtk30", "Stock label", "Save _As"));
}

}  // namespace

void show_native_file_dialog(FileDialogRequest const& request, FileDialogDone done)
{
    bool const save = request.kind == FileDialogRequest::Kind::Save;
    GtkWindow* parent = request.owner ? toplevel_of(*request.owner) : nullptr;
    std::optional<std::string> const title = title_of(request);
    // Our reference: released once the dialog has answered.
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title ? title->c_str() : nullptr, parent,
                                    save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                    nullptr, nullptr);
    if (!native) return done(std::nullopt);
    auto* chooser = GTK_FILE_CHOOSER(native);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, request.file_name.value_or("").c_str());
    }
    connect_signal<void(GtkNativeDialog*, gint)>(native, "response",
                                                 [done = std::move(done)](GtkNativeDialog* dialog, gint response) {
                                                     std::optional<FilePath> chosen;
                                                     if (response == GTK_RESPONSE_ACCEPT)
                                                         chosen = chosen_item(GTK_FILE_CHOOSER(dialog));
                                                     done(std::move(chosen));
                                                     g_object_unref(dialog);
                                                 });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace fw::gtk
