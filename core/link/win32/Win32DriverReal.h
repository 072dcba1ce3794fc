// The Win32 serial calls passed to Windows as they are (Windows only).
#pragma once
#include "core/link/win32/Win32Driver.h"
#include <memory>

std::shared_ptr<TWin32Driver> RealWin32Driver();

// The real driver's lists (Win32DriverRealPorts.cpp).
QStringList RealDosComNames();
QList<TDeviceEntry> RealPortDevices();
