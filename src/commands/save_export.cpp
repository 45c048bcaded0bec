#include "commands/save_export.h"

#include "commands/dialog_call.h"

#include "framework/posix/write_file.h"

#include <nlohmann/json.hpp>

namespace velmo {

fw::Result<nlohmann::json> SaveExportCall::save()
{
    fw::AppHandle app = m_call.message.webview.app;
    std::string name = FW_TRY(fw::arg_string(m_call.message, "suggestedName"));
    std::vector<std::uint8_t> bytes = FW_TRY(fw::arg_bytes(m_call.message, "bytes"));

    fw::dialog::FileDialogBuilder builder = dialog_service(app).file();
    builder.set_file_name(name);
    own_by_main_window(builder, app);
    std::optional<fw::FilePath> chosen = FW_TRY(std::move(builder).blocking_save_file());
    if (!chosen) return nullptr;

    std::filesystem::path path;
    std::string text = FW_TRY(chosen_path_text(std::move(*chosen), &path));
    // Quit and restart wait for the file to be written whole; once they have begun, no
    // write begins.
    auto hold = app.hold_exit();
    if (!hold) return fw::fail("the application is ending");
    auto written = fw::write_whole_file(path, bytes);
    hold.reset();
    std::vector<std::uint8_t>().swap(bytes);  // the content goes as soon as it is written
    FW_TRY_VOID(written);
    return text;
}

void SaveExportCall::run()
{
    auto answer = save();
    // The arguments, the message and the access entries go before the answer.
    m_call.message.payload = nlohmann::json();
    m_call.acl.reset();
    m_call.resolver.respond(std::move(answer));
}

}  // namespace velmo
