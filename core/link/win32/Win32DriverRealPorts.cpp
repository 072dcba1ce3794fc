// The system's lists of COM names and of devices with a PortName, as the real driver gives them.
#include "core/link/win32/Win32DriverReal.h"
#include <windows.h>
#include <setupapi.h>
#include <vector>

namespace {

// A value as the system gives it, within the size it reports: no terminating zero is assumed.
TRegistryValue DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property)
{
    TRegistryValue value;
    DWORD type = 0, size = 0;
    // Asks for the size only. The call fails for want of a buffer, so its result is ignored and
    // size tells whether there is anything to read.
    SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, nullptr, 0, &size);
    // A property that is missing, or larger than 65536 bytes, is returned as not Present.
    if (size == 0 || size > (1u << 16))
        return value;
    std::vector<BYTE> bytes(size);
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, bytes.data(), size, &size))
        return value;
    value.Present = true;
    value.Type = type;
    // The second call rewrites size. If 40 bytes were announced and 36 delivered, 36 are copied;
    // the minimum keeps the copy within the buffer.
    value.Bytes = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(std::min<DWORD>(size, DWORD(bytes.size()))));
    return value;
}

// Reads PortName from the device's hardware key; a device without one gives a value that is not
// Present.
TRegistryValue PortNameOf(HDEVINFO set, SP_DEVINFO_DATA* device)
{
    TRegistryValue value;
    const HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // This call fails with INVALID_HANDLE_VALUE, not with a null key.
    if (key == INVALID_HANDLE_VALUE)
        return value;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, L"PortName", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0 && size <= 4096) {
        std::vector<BYTE> bytes(size);
        // size goes in as the buffer's capacity and comes out as the length read.
        if (RegQueryValueExW(key, L"PortName", nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS) {
            value.Present = true;
            value.Type = type;
            value.Bytes = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(std::min<DWORD>(size, DWORD(bytes.size()))));
        }
    }
    RegCloseKey(key);
    return value;
}

QStringList DosNamesOfPorts()
{
    std::vector<wchar_t> buffer(16384);
    DWORD n;
    // A null name asks for all device names at once. While they do not fit, the buffer grows
    // fourfold, from 16384 characters up to 4194304, and then the loop gives up with n at 0, which
    // yields an empty list.
    while ((n = QueryDosDeviceW(nullptr, buffer.data(), DWORD(buffer.size()))) == 0 &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && buffer.size() < (1u << 22))
        buffer.resize(buffer.size() * 4);
    QStringList names;
    // The names lie one after another, each ended by a zero, with an empty one after the last.
    for (DWORD i = 0; i < n && buffer[i];) {
        const QString name = QString::fromWCharArray(&buffer[i]);
        // Tests the prefix only: "com7" passes, and so would "COMX".
        if (name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
            names << name;
        // Steps over the name and its zero: 5 characters for "COM3".
        i += DWORD(name.size()) + 1;
    }
    return names;
}

} // namespace

QStringList RealDosComNames()
{
    return DosNamesOfPorts();
}

QList<TDeviceEntry> RealPortDevices()
{
    QList<TDeviceEntry> devices;
    // Every class: modems' COM ports (USB CDC devices that install as modems), Bluetooth links and
    // multiport cards carry a PortName as the Ports class does.
    const HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device{};
        // SetupDiEnumDeviceInfo fails unless the size is set beforehand.
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
            TDeviceEntry entry;
            entry.PortName = PortNameOf(set, &device);
            // Most devices have no port name; they are dropped before their other properties are
            // read.
            if (!entry.PortName.Present)
                continue;
            const TRegistryValue className = DeviceProperty(set, &device, SPDRP_CLASS);
            // The class is stored as text, while the other properties stay as raw registry values.
            entry.Class = RegistryText(className);
            entry.FriendlyName = DeviceProperty(set, &device, SPDRP_FRIENDLYNAME);
            entry.Manufacturer = DeviceProperty(set, &device, SPDRP_MFG);
            entry.HardwareId = DeviceProperty(set, &device, SPDRP_HARDWAREID);
            devices << entry;
        }
        // Frees the set, which device refers into, so this comes after the last property is read.
        SetupDiDestroyDeviceInfoList(set);
    }
    return devices;
}
