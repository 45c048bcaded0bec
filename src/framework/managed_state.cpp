#include "framework/managed_state.h"

namespace fw {

ManagedState::~ManagedState() = default;

}  // namespace fw
