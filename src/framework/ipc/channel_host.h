#pragma once
// What the page's message channel needs of the application it serves, and nothing more:
// the channel is checked and driven through this, not through the application's core.

#include "framework/access/acl.h"
#include "framework/app.h"
#include "framework/access/page_origin.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace fw {

class Plugin;
struct Invoke;

// The authority's verdict on one call.
struct CallCheck {
    // The entries that admit the call; nothing when none does.
    std::optional<std::vector<ResolvedCommand>> acl;
    // Whether the application's own commands need an entry too.
    bool has_app_manifest = false;
};

class ChannelHost {
public:
    virtual ~ChannelHost() = default;

    // Without an authority nothing admits a call. Main thread.
    virtual CallCheck check_call(std::string_view command, std::string_view window_label,
                                 std::string_view webview_label, PageOrigin const& origin) const = 0;
    // The plug-in that page commands address as `name`, or null. Main thread.
    virtual Plugin* find_plugin(std::string_view name) = 0;
    // The application's command handler. Main thread.
    virtual bool has_invoke_handler() const = 0;
    // False when there is no handler or it did not take the call.
    virtual bool run_invoke_handler(Invoke invoke) = 0;
    // Whether a loopback page is served by a server of this user now (true for a page
    // that is not on the loopback), and the document that web view `webview_label` shows
    // has never seen a server of another user on its page's port. Costs a kernel query.
    virtual bool page_server_is_ours(std::string_view webview_label, std::string_view page_url) = 0;
    // The application a call's web view belongs to.
    virtual AppHandle app_handle() = 0;

    // Answer delivery, from any thread, possibly after the host has gone.
    virtual std::weak_ptr<ChannelHost> weak_host() = 0;
    virtual bool on_main_thread() const = 0;
    // False once the main thread no longer takes tasks.
    virtual bool post_to_main(Task task) = 0;
};

}  // namespace fw
