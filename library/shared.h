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
// Windows unloads a DLL under the loader lock, where no receive thread could be joined: while a
// unit is open (the legacy one, or any handle) the library holds a reference to its own DLL, so
// FreeLibrary leaves it loaded until the unit is closed. `holding` is the caller's flag for its
// own reference; nothing happens when it already says `hold`. Does nothing on other systems.
void HoldOwnModule(std::atomic<bool>& holding, bool hold);

}  // namespace ox::library
