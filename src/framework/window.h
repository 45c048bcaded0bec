#pragma once
// A handle on one window of the application. Copyable; may cross threads.
// Asked on the main thread, an operation runs at once; asked on any other thread it is
// posted to the main thread and not waited for.

#include "framework/base/error.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fw {

class AppHandle;
struct WindowCore;

class Window {
public:
    explicit Window(std::shared_ptr<WindowCore> core) : m_core(std::move(core)) {}

    std::string const& label() const;
    AppHandle app() const;

    Result<void> navigate(std::string url) const;
    // Ends the page shown at once (none of its scripts runs, nothing more of it loads) and
    // loads `url` in its place.
    Result<void> replace_page(std::string url) const;
    Result<void> show() const;
    Result<void> hide() const;
    Result<void> set_focus() const;

    // Main thread only.
    bool is_visible() const;
    std::string url() const;
    Result<std::uintptr_t> native_handle() const;
    void set_activation_token(std::string const& token) const;

private:
    std::shared_ptr<WindowCore> m_core;
};

}  // namespace fw
