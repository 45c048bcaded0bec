#include "framework/plugins/single_instance.h"

#include "framework/app_core.h"
#include "framework/posix/instance_client.h"
#include "framework/posix/instance_listener.h"
#include "framework/posix/instance_lock.h"
#include "framework/posix/private_dir.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace fw::single_instance {

namespace {

constexpr std::chrono::milliseconds hand_over_budget{10'000};

// What the running copy holds. The socket goes before the lock (members end in reverse).
struct Primary {
    posix::InstanceLock lock;
    posix::InstanceListener listener;
};

class Slot {
public:
    void hold(Primary primary)
    {
        std::lock_guard guard(m_mutex);
        m_held.emplace(std::move(primary));
    }
    void release()
    {
        std::lock_guard guard(m_mutex);
        m_held.reset();
    }

private:
    std::mutex m_mutex;
    std::optional<Primary> m_held;
};

// The managed-state entry through which release() finds the plug-in's slot.
struct ManagedSlot {
    std::shared_ptr<Slot> slot;
};

// Runs on the listener thread; the delivery itself happens on the main thread. Holds the
// application weakly: the listener must not keep it alive.
posix::InstanceListener::OnHandOver deliver_to(AppHandle const& app, Callback callback)
{
    std::weak_ptr<AppCore> weak = core_ptr_of(app);
    return [weak, callback = std::move(callback)](posix::HandOver message) {
        auto core = weak.lock();
        if (!core) return;
        core->post([weak, callback, message = std::move(message)] {
            auto owner = weak.lock();
            if (!owner) return;
            AppHandle handle(owner);
            if (!message.activation_token.empty()) {
                if (auto window = handle.get_window("main")) window->set_activation_token(message.activation_token);
            }
            callback(handle, message.args, message.cwd);
        });
    };
}

[[noreturn]] void end_second_copy(AppHandle const& app)
{
    core_of(app).cleanup();
    std::exit(0);
}

class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(Callback callback) : m_callback(std::move(callback)) {}
    std::string_view name() const override { return "single-instance"; }

    Result<void> initialize(AppHandle const& app, nlohmann::json const&) override
    {
        // Keyed to the data directory, which two copies must never share, and kept in it:
        // no other user can take those names first, and every copy on one data directory
        // meets the same lock, whatever its XDG_RUNTIME_DIR.
        auto const data_dir = app.path().app_data_dir();
        // Without its data directory the shell cannot run; the setup hook says why.
        if (!data_dir || !posix::create_private_directories(*data_dir)) return {};
        std::string const& id = app.config().identifier;
        auto const socket_path = *data_dir / (id + ".sock");
        auto lock = FW_TRY(posix::InstanceLock::try_acquire(*data_dir / (id + ".lock")));
        if (!lock) {
            auto const result = posix::send_hand_over(socket_path, posix::this_process_hand_over(), hand_over_budget);
            if (result != posix::HandOverResult::NoRunningCopy) end_second_copy(app);
            return {};  // a lock without a listener: run as a further, independent copy
        }
        auto listener = FW_TRY(posix::InstanceListener::start(socket_path, deliver_to(app, m_callback)));
        m_slot->hold(Primary{std::move(*lock), std::move(listener)});
        app.manage(ManagedSlot{m_slot});
        return {};
    }

    void on_run_event(AppHandle const&, RunEvent const& event) override
    {
        if (std::holds_alternative<run_event::Exit>(event)) m_slot->release();
    }

private:
    Callback m_callback;
    std::shared_ptr<Slot> m_slot = std::make_shared<Slot>();
};

}  // namespace

std::unique_ptr<Plugin> init(Callback on_second_instance)
{
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

void release(AppHandle const& app)
{
    if (auto* managed = app.try_state<ManagedSlot>()) managed->slot->release();
}

}  // namespace fw::single_instance
