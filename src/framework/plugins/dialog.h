#pragma once
// The dialog plug-in: native folder and save dialogs for workers of the task runtime.
// A dialog starts on the main thread and never blocks it; its answer comes back on a
// thread of the plug-in's own.

#include "framework/app.h"
#include "framework/file_dialog.h"
#include "framework/plugin.h"
#include "framework/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fw {
struct AppCore;
}

namespace fw::dialog {

// One dialog to show, built on a worker.
class FileDialogBuilder {
public:
    explicit FileDialogBuilder(std::optional<AppHandle> app) : m_app(std::move(app)) {}

    FileDialogBuilder& set_title(std::string title);
    // Only the name's last path component (file_name_only).
    FileDialogBuilder& set_file_name(std::string_view name);
    // Owned by `window`: its native handle is asked of the main thread, and waited for.
    // Without an answer the dialog has no owner.
    FileDialogBuilder& set_parent(Window const& window);

    // Starts the folder dialog and returns at once; `done` is called once with the
    // answer, on a thread of the plug-in. Never called when the start cannot reach the
    // main thread (the loop has ended): `done` is dropped then.
    void pick_folder(std::function<void(std::optional<FilePath>)> done) &&;
    // Starts the save dialog and waits for its answer; the closed-channel error when no
    // answer can come (the loop has ended).
    Result<std::optional<FilePath>> blocking_save_file() &&;

    FileDialogRequest const& request() const { return m_request; }

private:
    void start(FileDialogRequest::Kind kind, std::function<void(std::optional<FilePath>)> done) &&;

    std::optional<AppHandle> m_app;
    FileDialogRequest m_request;
};

// Registered in managed state at initialisation; the dialogs hang off it.
class Dialog {
public:
    explicit Dialog(std::weak_ptr<AppCore> app) : m_app(std::move(app)) {}

    // A request with nothing set, on the application this service belongs to.
    FileDialogBuilder file() const;

private:
    std::weak_ptr<AppCore> m_app;
};

std::unique_ptr<Plugin> init();

}  // namespace fw::dialog
