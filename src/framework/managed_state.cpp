#include "framework/managed_state.h"

namespace fw {

ManagedState::~ManagedState() = default;

void ManagedState::clear()
{
    decltype(m_values) values;
    {
        std::lock_guard lock(m_mutex);
        values.swap(m_values);
    }
}

}  // namespace fw
