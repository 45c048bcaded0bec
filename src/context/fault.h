#pragma once

namespace velmo {

// True only in the test build, when its fault switch asks context creation to fail.
// The shipped executable links the variant that always says no.
bool context_fault_requested();

}  // namespace velmo
