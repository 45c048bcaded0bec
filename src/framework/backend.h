#pragma once
// What a desktop backend (GTK, or the in-process test backend) provides. The framework's
// portable core drives it; the shell never sees it.

#include "framework/context.h"
#include "framework/base/error.h"
#include "framework/file_dialog.h"
#include "framework/tray_event.h"
#include "framework/window_event.h"
#include "framework/window_settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// A window and its web view. Main thread only.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    virtual Result<void> navigate(std::string const& url) = 0;
    // Ends the page shown at once, so that none of its scripts runs and nothing more of it
    // loads, then loads `url` in its place.
    virtual Result<void> replace_page(std::string const& url) = 0;
    // Makes a hidden window visible; restores and presents a minimized one; does nothing
    // to a visible window that is not minimized.
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    // Acts only on a visible, not minimized window that is not already active.
    virtual Result<void> set_focus() = 0;
    virtual bool is_visible() const = 0;
    // The web view's current address.
    virtual std::string url() const = 0;
    // The toolkit's handle (the GtkWindow under GTK, on any GDK backend), for dialogs
    // that need an owner.
    virtual Result<std::uintptr_t> native_handle() const = 0;
    // The startup-notification token a second copy handed over; the next present uses it
    // so the window may come to the foreground.
    virtual void set_activation_token(std::string const& token) = 0;
};

struct TrayOptions;

// A tray icon with its menu; removed from the tray when destroyed. Main thread only.
class NativeTray {
public:
    virtual ~NativeTray() = default;
};

// One message a page posted on the message channel, as the page side hands it over.
struct PageMessage {
    std::string_view window_label;
    std::string_view webview_label;
    // The web view's current address, never anything the message says.
    std::string_view page_url;
    std::string_view body;
    // Bytes sent beside the text: the big byte arrays the message's `blobs` names, one
    // after the other. The channel may move them out. Null when nothing came beside.
    std::vector<std::uint8_t>* attachment = nullptr;
};

// Runs a script in the page that sent a message. Main thread only; it may be copied to
// and dropped on any thread.
using PageReply = std::function<void(std::string script)>;

// What a backend reports to the framework. Main thread only.
class BackendDelegate {
public:
    virtual ~BackendDelegate() = default;

    // Runs the tasks posted so far.
    virtual void dispatch_posted() = 0;
    // A window event; for a close request the result says whether a handler prevented the close.
    virtual bool window_event(std::string_view label, WindowEvent const& event) = 0;
    // The bytes for a request path of the asset address, or nothing.
    virtual std::optional<std::vector<std::uint8_t>> serve_asset(std::string_view path) = 0;
    // Scripts to add to every page of every window, in order, after the channel's script.
    virtual std::vector<std::string> page_scripts() = 0;
    // A pointer event of the tray icon `event.id`.
    virtual void tray_icon_event(TrayIconEvent const& event) = 0;
    // An item of the menu of tray icon `tray_id` was chosen.
    virtual void menu_event(std::string_view tray_id, MenuEvent const& event) = 0;
    // The message channel's own page script, added first; `post` is a script expression for
    // a function that sends one text message, which arrives at page_message(). `bulk_url`,
    // when not empty, takes a POST of a message with big byte arrays beside its text (the
    // text, a NUL byte, the arrays' bytes), which arrives at page_message() as well.
    virtual std::string channel_script(std::string_view post, std::string_view bulk_url) = 0;
    // Whether `text` is this run's invocation key (compared in constant time). The bulk road
    // asks it of a request's header before it opens the request's body.
    virtual bool is_invocation_key(std::string_view text) = 0;
    // A message a page posted; `reply` runs the answer in that page.
    virtual void page_message(PageMessage const& message, PageReply reply) = 0;
    // Web view `webview_label` committed a new document at `page_url`.
    virtual void page_committed(std::string_view webview_label, std::string_view page_url) = 0;
    // The document web view `webview_label` shows (the web view's address `page_url`) started
    // loading `resource_url`.
    virtual void page_load_started(std::string_view webview_label, std::string_view page_url,
                                   std::string_view resource_url) = 0;
    // The system asks the application to end (SIGTERM, SIGINT, SIGHUP): the same road
    // as an exit with code 0, so the run events still stop what the application runs.
    virtual void quit_requested() = 0;
    // The application's identifier: its program name, window class and tray item id.
    virtual std::string const& app_id() = 0;
    // The application's icon at every size, smallest first; empty without one.
    virtual std::span<Image const> app_icons() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Once, on the main thread, when the event loop is about to start. The toolkit is
    // initialised here, after the build, so that a second copy that only hands over
    // never pays for it.
    virtual Result<void> start(BackendDelegate& delegate) = 0;
    virtual Result<std::unique_ptr<NativeWindow>> create_window(WindowSettings const& settings,
                                                                std::string const& start_url) = 0;
    // Runs the loop until stop_loop(). Main thread.
    virtual void run_loop() = 0;
    virtual void stop_loop() = 0;
    // Any thread: have dispatch_posted() called soon on the main thread, even before the loop runs.
    virtual void wake() = 0;
    // Shows a file dialog without blocking the loop; `done` is called once, on the main
    // thread, when it has ended (perhaps before this returns, when it cannot open). Main thread.
    virtual void show_file_dialog(FileDialogRequest const& request, FileDialogDone done) = 0;
    // Shows a file or folder selected in the desktop's file manager, without waiting for
    // it; the error says why no file manager could be started. Main thread.
    virtual Result<void> show_item_in_folder(std::string const& path) = 0;
    // Puts an icon in the tray; its events go to the delegate. Main thread.
    virtual Result<std::unique_ptr<NativeTray>> create_tray(TrayOptions const& options) = 0;
    // The clean-up before exit and restart: windows hidden, and off the screen when this
    // returns, for the end may still wait a while (the framework drops its tray icons
    // itself). Main thread.
    virtual void cleanup() = 0;
};

}  // namespace fw
