#include "framework/plugins/dialog.h"

#include "framework/app.h"
#include "framework/plugins/page_scripts.h"

namespace fw::dialog {

namespace {

class DialogPlugin final : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }

    Result<void> initialize(AppHandle const& app, nlohmann::json const&) override
    {
        app.manage(Dialog(app.core_ptr()));
        return {};
    }

    // Page side (page_scripts.cpp).
    std::vector<std::string> page_scripts() const override { return {plugins::dialog_page_script()}; }
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<DialogPlugin>(); }

}  // namespace fw::dialog
