#include "commands/dialog_call.h"

#include "framework/base/paths.h"
#include "framework/base/thread.h"

namespace velmo {

fw::dialog::Dialog const& dialog_service(fw::AppHandle const& app)
{
    auto const* dialog = app.try_state<fw::dialog::Dialog>();
    if (!dialog) fw::thread_fatal("state not managed for the type fw::dialog::Dialog");
    return *dialog;
}

void own_by_main_window(fw::dialog::FileDialogBuilder& builder, fw::AppHandle const& app)
{
    if (auto window = app.get_window("main")) builder.set_parent(*window);
}

fw::Result<std::string> chosen_path_text(fw::FilePath chosen, std::filesystem::path* path)
{
    std::filesystem::path local = FW_TRY(std::move(chosen).into_path());
    std::string text = fw::path_to_text(local);
    if (path) *path = std::move(local);
    return text;
}

}  // namespace velmo
