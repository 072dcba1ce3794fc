// The serial device through the Win32 communications API, over the driver seam: on Windows the
// system itself (where Qt has no SerialPort), and on every platform a scripted fake in the tests.
#pragma once
#include "core/link/SerialDevice.h"
#include "core/link/win32/Win32Driver.h"
#include <memory>

TSerialDevice* NewWin32SerialDevice(std::shared_ptr<TWin32Driver> driver, QObject* parent);

// Closes that a driver still holds (CloseHandle or PurgeComm blocking): each runs on a thread of its
// own that the program never waits for. For tests, which wait until their fake lets go.
int Win32ClosesUnderWay();
