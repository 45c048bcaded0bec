#include "framework/plugins/dialog.h"

#include "framework/app_core.h"
#include "framework/base/thread_queue.h"
#include "framework/plugins/page_scripts.h"
#include "framework/base/thread.h"

namespace fw::dialog {

namespace {

class DialogPlugin final : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }

    Result<void> initialize(AppHandle const& app, nlohmann::json const&) override
    {
        app.manage(Dialog(core_ptr_of(app)));
        return {};
    }

    // Page side (page_scripts.cpp).
    std::vector<std::string> page_scripts() const override { return {plugins::dialog_page_script()}; }
};

using Done = std::function<void(std::optional<FilePath>)>;

// The answer leaves the main thread at once: whoever waits for it may take its time.
FileDialogDone answer_off_main(Done done)
{
    auto shared = std::make_shared<Done>(std::move(done));
    return [shared](std::optional<FilePath> chosen) {
        auto thread = spawn_detached("dialog-answer", [shared, chosen = std::move(chosen)]() mutable {
            (*shared)(std::move(chosen));
        });
        // Without a thread the answer is given here rather than lost.
        if (!thread) (*shared)(std::move(chosen));
    };
}

}  // namespace

FileDialogBuilder Dialog::file() const
{
    auto core = m_app.lock();
    return FileDialogBuilder(core ? std::optional<AppHandle>(AppHandle(std::move(core))) : std::nullopt);
}

FileDialogBuilder& FileDialogBuilder::set_title(std::string title)
{
    m_request.title = std::move(title);
    return *this;
}

FileDialogBuilder& FileDialogBuilder::set_file_name(std::string_view name)
{
    m_request.file_name = file_name_only(name);
    return *this;
}

FileDialogBuilder& FileDialogBuilder::set_parent(Window const& window)
{
    AppHandle app = window.app();
    if (app.on_main_thread()) {
        if (auto handle = window.native_handle()) m_request.owner = *handle;
        return *this;
    }
    auto [sender, receiver] = make_channel<Result<std::uintptr_t>>(1);
    bool const posted = app.post([window, sender = std::move(sender)]() mutable { sender.send(window.native_handle()); });
    if (!posted) return *this;
    if (auto answer = receiver.recv(); answer && *answer) m_request.owner = **answer;
    return *this;
}

void FileDialogBuilder::start(FileDialogRequest::Kind kind, Done done) &&
{
    m_request.kind = kind;
    if (!m_app) return;
    std::weak_ptr<AppCore> weak = core_ptr_of(*m_app);
    // Not waited for; a task the loop never runs drops `done` with it.
    m_app->post([weak, request = std::move(m_request), done = std::move(done)]() mutable {
        if (auto core = weak.lock()) core->backend->show_file_dialog(request, answer_off_main(std::move(done)));
    });
}

void FileDialogBuilder::pick_folder(Done done) &&
{
    std::move(*this).start(FileDialogRequest::Kind::PickFolder, std::move(done));
}

Result<std::optional<FilePath>> FileDialogBuilder::blocking_save_file() &&
{
    // A hand-over: the answer's thread waits until this worker has taken it.
    auto [sender, receiver] = make_channel<std::optional<FilePath>>(0);
    std::move(*this).start(FileDialogRequest::Kind::Save,
                           [sender = std::move(sender)](std::optional<FilePath> chosen) mutable {
                               sender.send(std::move(chosen));
                               sender.close();
                           });
    return receiver.recv();
}

std::unique_ptr<Plugin> init() { return std::make_unique<DialogPlugin>(); }

}  // namespace fw::dialog
