#include "framework/plugins/process.h"

#include "framework/app.h"
#include "framework/plugins/page_scripts.h"
#include "framework/plugins/shell_open.h"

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
        app.manage(Shell(std::move(pattern)));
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

Shell::Shell(std::string open_pattern) : m_open(open_pattern, std::regex::ECMAScript) {}

bool Shell::open_allowed(std::string_view target) const
{
    return std::regex_search(target.begin(), target.end(), m_open);
}

std::unique_ptr<Plugin> init() { return std::make_unique<ProcessPlugin>(); }

}  // namespace fw::process
