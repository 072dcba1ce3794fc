// Where Qt has no SerialPort (the Windows build made here), the port is the program's own Win32 one.
#include "core/link/win32/Win32DriverReal.h"
#include "core/link/win32/Win32SerialPort.h"

TSerialDevice* NewPlatformSerialDevice(QObject* parent)
{
    return NewWin32SerialDevice(RealWin32Driver(), parent);
}
