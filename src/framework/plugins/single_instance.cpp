#include "framework/plugins/single_instance.h"

#include "framework/app.h"

namespace fw::single_instance {

namespace {

// Placeholder until the lock and socket land: every copy runs as the first one.
class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(Callback callback) : m_callback(std::move(callback)) {}
    std::string_view name() const override { return "single-instance"; }
    Result<void> initialize(AppHandle const&, nlohmann::json const&) override { return {}; }

private:
    Callback m_callback;
};

}  // namespace

std::unique_ptr<Plugin> init(Callback on_second_instance)
{
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

void release(AppHandle const&) {}

}  // namespace fw::single_instance
