#include "commands/handle_invoke.h"

#include "commands/pick_directory.h"
#include "commands/reveal_in_explorer.h"
#include "commands/save_export.h"

#include "framework/base/task_runtime.h"

#include <memory>
#include <optional>
#include <string_view>

namespace velmo {

namespace {

enum class Command { RevealInExplorer, PickDirectory, SaveExport };

// Exact names only: another case, a trailing space, a prefix or an extension is none.
std::optional<Command> command_named(std::string_view name)
{
    switch (name.size()) {
    case 18:
        if (name == "reveal_in_explorer") return Command::RevealInExplorer;
        break;
    case 14:
        if (name == "pick_directory") return Command::PickDirectory;
        break;
    case 11:
        if (name == "save_export") return Command::SaveExport;
        break;
    }
    return std::nullopt;
}

void answer_reveal(fw::Invoke const& call)
{
    auto path = fw::arg_string(call.message, "path");
    if (!path) return call.resolver.reject(path.error().message);
    auto revealed = reveal_in_explorer(call.message.webview.app, *path);
    if (revealed) call.resolver.resolve(nullptr);
    else call.resolver.reject(revealed.error().message);
}

// Moves the whole call into a task of its own; the task answers it.
template<typename Task>
void spawn_call(fw::Invoke call)
{
    fw::AppHandle app = call.message.webview.app;
    app.runtime().spawn([task = std::make_shared<Task>(std::move(call))] { task->run(); });
}

}  // namespace

bool handle_invoke(fw::Invoke call)
{
    auto const command = command_named(call.message.command);
    if (!command) return false;
    switch (*command) {
    case Command::RevealInExplorer: answer_reveal(call); break;
    case Command::PickDirectory: spawn_call<PickDirectoryCall>(std::move(call)); break;
    case Command::SaveExport: spawn_call<SaveExportCall>(std::move(call)); break;
    }
    return true;
}

}  // namespace velmo
