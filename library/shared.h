// What the handle API (handles.cpp) shares with the library's entry point (exports.cpp): the
// process's runtime context, the count of calls in flight that unloading waits for, and the
// close of every handle when the library is unloaded.
#pragma once

#include <atomic>

#include "platform/context.h"

namespace ox::library {

// The runtime's context, built on first use; throws once the library has been unloaded.
const Context& SharedContext();
// Exports running now; unloading frees nothing while any is inside.
std::atomic<int>& CallsInFlight();
// Closes and frees every handle (handles.cpp); called by unloading before anything else goes.
void CloseAllUnits();

}  // namespace ox::library
