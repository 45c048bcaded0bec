#pragma once
// Values kept for the application's whole life, one per type. Storing a type that is
// already held keeps the first value and drops the new one at once.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace fw {

class ManagedState {
public:
    ManagedState() = default;
    ManagedState(ManagedState const&) = delete;
    ManagedState& operator=(ManagedState const&) = delete;
    ~ManagedState();

    // True when stored; false when a value of T was there already. Any thread.
    template<typename T>
    bool manage(T value)
    {
        auto holder = std::make_shared<T>(std::move(value));
        std::lock_guard lock(m_mutex);
        return m_values.try_emplace(std::type_index(typeid(T)), std::move(holder)).second;
    }

    // The same for a value built in place, for types that cannot move (they hold a lock).
    template<typename T, typename... Args>
    bool emplace(Args&&... args)
    {
        auto holder = std::make_shared<T>(std::forward<Args>(args)...);
        std::lock_guard lock(m_mutex);
        return m_values.try_emplace(std::type_index(typeid(T)), std::move(holder)).second;
    }

    // The stored value, which lives as long as the state. Any thread.
    template<typename T>
    T* try_get() const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        return it == m_values.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

}  // namespace fw
