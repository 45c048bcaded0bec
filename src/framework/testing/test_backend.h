#pragma once
// An in-process backend without a display. Windows record what was asked of them; the
// test drives window events and the loop itself.

#include "framework/backend.h"
#include "framework/tray.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fw::testing {

struct TestWindowState {
    WindowSettings settings;
    std::string url;
    std::vector<std::string> navigations;
    int replaced_pages = 0;  // navigations that ended the page before (replace_page)
    std::string activation_token;
    bool visible = false;
    bool minimized = false;
    bool active = false;
    int show_calls = 0;
    int focus_calls = 0;
    int hide_calls = 0;
};

// A file dialog the framework asked for; the test answers it.
struct TestDialog {
    FileDialogRequest request;
    FileDialogDone done;
};

struct TestTrayState {
    TrayOptions options;
    bool removed = false;
};

// What the backend saw; shared between the backend (owned by the app) and the test.
struct TestRecord {
    std::mutex mutex;
    std::condition_variable woken;
    bool wake_pending = false;
    bool stopped = false;
    bool started = false;
    int cleanups = 0;
    BackendDelegate* delegate = nullptr;
    std::vector<std::shared_ptr<TestWindowState>> windows;
    // Set by a test: window creation fails with this text.
    std::optional<std::string> window_error;
    // Set by a test: start() fails with this text, as a toolkit without a display does.
    std::optional<std::string> start_error;
    // Wakes asked before start(): like a toolkit whose loop does not exist yet, the test
    // backend does not keep them.
    int lost_wakes = 0;

    std::shared_ptr<TestWindowState> window(std::string const& label);
    std::vector<std::shared_ptr<TestTrayState>> trays;
    // Set by a test: tray creation fails with this text.
    std::optional<std::string> tray_error;

    // The file dialogs shown so far, in order (guarded by `mutex`; `woken` tells of new ones).
    std::vector<std::shared_ptr<TestDialog>> dialogs;
    // The items shown in the file manager, in order; set `show_item_error` to make it fail.
    std::vector<std::string> shown_items;
    std::optional<std::string> show_item_error;

    // Dialog `index`, or null when it has not been shown (yet).
    std::shared_ptr<TestDialog> dialog(std::size_t index);
    // Answers dialog `index` as the user would: the chosen item, or nothing (cancelled).
    // Main thread, like the toolkit's own answer.
    void answer_dialog(std::size_t index, std::optional<FilePath> chosen);

    // A close request as the window's close button gives it; true when it was prevented.
    bool request_close(std::string const& label);
    // The window's web process ends by itself: as WebKit does, the window's address is
    // empty from then on, and the event carries the one its page had.
    void end_web_process(std::string const& label, window_event::WebProcessTerminated::Reason reason =
                                                       window_event::WebProcessTerminated::Reason::Crashed);
    std::shared_ptr<TestTrayState> tray(std::string const& id);
    // A pointer event on the tray icon, as the tray host delivers it.
    void tray_event(std::string const& id, TrayIconEvent::Kind kind);
    // The user chose a menu item of the tray icon.
    void choose_menu_item(std::string const& tray_id, std::string const& item_id);
};

class TestBackend final : public Backend {
public:
    TestBackend() : m_record(std::make_shared<TestRecord>()) {}
    std::shared_ptr<TestRecord> record() const { return m_record; }

    Result<void> start(BackendDelegate& delegate) override;
    Result<std::unique_ptr<NativeWindow>> create_window(WindowSettings const& settings,
                                                        std::string const& start_url) override;
    void run_loop() override;
    void stop_loop() override;
    void wake() override;
    void show_file_dialog(FileDialogRequest const& request, FileDialogDone done) override;
    Result<void> show_item_in_folder(std::string const& path) override;
    Result<std::unique_ptr<NativeTray>> create_tray(TrayOptions const& options) override;
    void cleanup() override;

private:
    std::shared_ptr<TestRecord> m_record;
};

}  // namespace fw::testing
