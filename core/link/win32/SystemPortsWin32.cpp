// Windows' COM ports: what the system lists, through the driver seam, made into one list.
#include "core/link/SystemPorts.h"
#include "core/link/win32/Win32DriverReal.h"
#include "core/link/win32/WindowsPortList.h"

QList<TSystemPort> SystemSerialPorts()
{
    const std::shared_ptr<TWin32Driver> driver = RealWin32Driver();
    return WindowsSerialPorts(driver->DosComNames(), driver->PortDevices());
}
