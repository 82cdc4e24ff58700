// The real-bridge backend on Windows: FTDI's D2XX driver library, loaded by name at run time and
// bound by name (no import library, no header of the driver package). Registered as "ftdi", the
// name of the real-bridge backend on every platform, by platform/win/register.cpp.
#pragma once

#include <memory>

#include "platform/d2xx.h"

namespace ox::d2xx::win {

// The driver library FTDI's installer puts into the system folder.
inline constexpr const wchar_t* kDriverLibrary = L"ftd2xx.dll";

// A backend on the driver library `library`, looked for beside the program and in the system
// folders (never in the current folder or on the PATH). The library is loaded on the first
// list or open call, and again on a later one while it is missing; while it is missing every
// open fails with FT_DEVICE_NOT_FOUND and says why with OutputDebugString.
std::unique_ptr<Backend> MakeD2xxBackend(const wchar_t* library = kDriverLibrary);

}  // namespace ox::d2xx::win
