#pragma once
// What the two dialog commands share: one call, owned by its task until answered.

#include "framework/ipc/invoke.h"
#include "framework/plugins/dialog.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmo {

// The dialog plug-in's service, or the end of the task: a build without the plug-in
// has no dialogs, and the call goes unanswered.
fw::dialog::Dialog const& dialog_service(fw::AppHandle const& app);

// Owned by window `main` when there is one.
void own_by_main_window(fw::dialog::FileDialogBuilder& builder, fw::AppHandle const& app);

// The chosen item as text: its local path, invalid UTF-8 as U+FFFD.
fw::Result<std::string> chosen_path_text(fw::FilePath chosen, std::filesystem::path* path = nullptr);

}  // namespace velmo
