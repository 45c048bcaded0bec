#include "framework/plugins/dialog.h"

#include "framework/app.h"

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
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<DialogPlugin>(); }

}  // namespace fw::dialog
