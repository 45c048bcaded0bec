#include "framework/plugins/process.h"

#include "framework/app.h"
#include "framework/base/paths.h"
#include "framework/plugins/page_scripts.h"
#include "framework/plugins/shell_open.h"
#include "framework/posix/child_events.h"
#include "framework/posix/child_process.h"

#include <unistd.h>

namespace fw::process {

namespace {

class ProcessPlugin final : public Plugin {
public:
    std::string_view name() const override { return "shell"; }

    Result<void> initialize(AppHandle const& app, nlohmann::json const& settings) override
    {
        // "open": true selects the default pattern; a text is a pattern of its own.
        std::string pattern = default_open_pattern;
        if (settings.is_object()) {
            if (auto it = settings.find("open"); it != settings.end() && it->is_string()) pattern = it->get<std::string>();
        }
        app.manage(Shell(std::move(pattern), app.path().executable()));
        return {};
    }

    // Page side (shell_open.cpp, page_scripts.cpp).
    std::vector<std::string> page_scripts() const override { return {plugins::shell_page_script()}; }
    bool on_command(std::string_view command, Invoke& call) override
    {
        return plugins::handle_shell_command(call.message.webview.app, command, call);
    }
};

}  // namespace

struct CommandChild::State {
    std::shared_ptr<posix::ChildProcess> process;
    posix::UniqueFd stdin_write;  // never written: the child reads end of input once it closes
};

CommandChild::CommandChild(std::unique_ptr<State> state) : m_state(std::move(state)) {}
CommandChild::CommandChild(CommandChild&&) noexcept = default;
CommandChild& CommandChild::operator=(CommandChild&&) noexcept = default;
CommandChild::~CommandChild() = default;

std::uint32_t CommandChild::pid() const { return m_state->process->id(); }

Result<void> CommandChild::kill() &&
{
    auto state = std::move(m_state);
    return state->process->kill();
}

Command& Command::env(std::string name, std::string value) &
{
    m_env.emplace_back(std::move(name), std::move(value));
    return *this;
}

Result<std::pair<Receiver<CommandEvent>, CommandChild>> Command::spawn() &&
{
    auto child = FW_TRY(posix::spawn_piped({m_program, std::move(m_env)}));
    auto [sender, receiver] = make_channel<CommandEvent>(1);
    if (auto started = posix::start_event_threads(child.process, std::move(child.stdout_read),
                                                  std::move(child.stderr_read), std::move(sender));
        !started) {
        (void)child.process->kill();
        return std::unexpected(started.error());
    }
    auto state = std::make_unique<CommandChild::State>(CommandChild::State{child.process, std::move(child.stdin_write)});
    return std::pair{std::move(receiver), CommandChild(std::move(state))};
}

Shell::Shell(std::string open_pattern) : Shell(std::move(open_pattern), current_executable()) {}

Shell::Shell(std::string open_pattern, std::filesystem::path executable)
    : m_executable(std::move(executable))
{
    if (auto compiled = Regex::create(open_pattern)) m_open = std::move(*compiled);
}

bool Shell::open_allowed(std::string_view target) const
{
    return m_open && m_open->search(target);
}

Result<Command> Shell::sidecar(std::string_view name) const
{
    if (m_executable.empty() || !m_executable.has_parent_path())
        return fail("cannot determine the directory of the running executable");
    std::filesystem::path dir = m_executable.parent_path();
    if (dir.filename() == "deps" && dir.has_parent_path()) dir = dir.parent_path();
    return Command(join_path(dir, name));
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::unique_ptr<Plugin> init() { return std::make_unique<ProcessPlugin>(); }

}  // namespace fw::process
