#include "framework/plugins/process.h"

#include "framework/app.h"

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
};

}  // namespace

Shell::Shell(std::string open_pattern) : m_open(open_pattern, std::regex::ECMAScript) {}

bool Shell::open_allowed(std::string_view target) const
{
    return std::regex_search(target.begin(), target.end(), m_open);
}

std::unique_ptr<Plugin> init() { return std::make_unique<ProcessPlugin>(); }

}  // namespace fw::process
