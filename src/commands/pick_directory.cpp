#include "commands/pick_directory.h"

#include "commands/dialog_call.h"

#include "framework/base/thread_queue.h"

#include <nlohmann/json.hpp>

namespace velmo {

namespace {

constexpr char const* dialog_title = "选择项目目录";

// Null when nothing was chosen; the chosen folder's path as text.
fw::Result<nlohmann::json> answer_for(fw::Result<std::optional<fw::FilePath>> received)
{
    std::optional<fw::FilePath> chosen = FW_TRY(std::move(received));
    if (!chosen) return nullptr;
    return FW_TRY(chosen_path_text(std::move(*chosen)));
}

}  // namespace

void PickDirectoryCall::run()
{
    fw::AppHandle const& app = m_call.message.webview.app;
    fw::dialog::FileDialogBuilder builder = dialog_service(app).file();
    builder.set_title(dialog_title);
    own_by_main_window(builder, app);

    auto [sender, receiver] = fw::make_channel<std::optional<fw::FilePath>>(fw::unbounded);
    std::move(builder).pick_folder([sender = std::move(sender)](std::optional<fw::FilePath> chosen) mutable {
        sender.send(std::move(chosen));
        sender.close();
    });
    auto received = receiver.recv();

    m_call.resolver.respond(answer_for(std::move(received)));
}

}  // namespace velmo
