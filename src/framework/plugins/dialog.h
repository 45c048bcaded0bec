#pragma once
// The dialog plug-in: native folder and save dialogs.

#include "framework/plugin.h"

#include <memory>

namespace fw {
struct AppCore;
}

namespace fw::dialog {

// Registered in managed state at initialisation; the dialogs hang off it.
class Dialog {
public:
    explicit Dialog(std::weak_ptr<AppCore> app) : m_app(std::move(app)) {}

private:
    std::weak_ptr<AppCore> m_app;
};

std::unique_ptr<Plugin> init();

}  // namespace fw::dialog
