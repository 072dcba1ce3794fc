// The COM names Windows has (QueryDosDevice lists them all, com0com's and Wine's included) and,
// from the device manager's records (SetupAPI), the friendly name and maker of those that have one.
#include "core/link/SystemPorts.h"
#include <QRegularExpression>
#include <windows.h>
#include <devguid.h>
#include <setupapi.h>
#include <vector>

namespace {

// A failed call, a value too long for the buffer or one that is not text all give an empty string,
// so the caller can store the result as it is.
QString RegistryText(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property)
{
    wchar_t text[512];
    DWORD type = 0;
    // The size passed holds back one wchar_t, so the terminator put at text[511] overwrites
    // nothing the call returned.
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr) ||
        (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ))
        return QString();
    text[511] = 0;
    return QString::fromWCharArray(text); // a list's first entry
}

QString PortNameOf(HDEVINFO set, SP_DEVINFO_DATA* device)
{
    const HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // SetupDiOpenDevRegKey reports failure with INVALID_HANDLE_VALUE, not with a null key.
    if (key == INVALID_HANDLE_VALUE)
        return QString();
    // A registry string may be stored without its terminator; the zeroed array and the element
    // held back from size supply one.
    wchar_t text[64] = {};
    DWORD size = sizeof text - sizeof(wchar_t), type = 0;
    const bool ok = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS && type == REG_SZ;
    RegCloseKey(key);
    return ok ? QString::fromWCharArray(text) : QString();
}

QStringList DosComNames()
{
    static const QRegularExpression com(QStringLiteral("^COM[1-9][0-9]*$"), QRegularExpression::CaseInsensitiveOption);
    std::vector<wchar_t> buffer(16384);
    DWORD n;
    // Grows fourfold from 16384 to at most 4194304 characters while the buffer is too small; any
    // other failure leaves n at 0 and the list empty.
    while ((n = QueryDosDeviceW(nullptr, buffer.data(), DWORD(buffer.size()))) == 0 &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && buffer.size() < (1u << 22))
        buffer.resize(buffer.size() * 4);
    QStringList names;
    // The names lie end to end, each closed by a null, with an empty one last: after "COM5" at 0
    // the next starts at 5.
    for (DWORD i = 0; i < n && buffer[i];) {
        const QString name = QString::fromWCharArray(&buffer[i]);
        if (com.match(name).hasMatch())
            names << name.toUpper();
        i += DWORD(name.size()) + 1;
    }
    return names;
}

} // namespace

QList<TSystemPort> SystemSerialPorts()
{
    QList<TSystemPort> ports;
    for (const QString& name : DosComNames()) {
        TSystemPort port;
        port.Name = name;
        ports << port;
    }
    // If the device records can't be had, the bare names are still returned.
    const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA device{};
    // SetupDiEnumDeviceInfo fails unless cbSize is set beforehand.
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        // Upper case as in DosComNames, or the comparison below would miss the known port and list
        // it twice.
        const QString name = PortNameOf(set, &device).toUpper();
        if (!name.startsWith(QLatin1String("COM")))
            continue; // printer ports share the class
        TSystemPort* port = nullptr;
        for (TSystemPort& known : ports)
            if (known.Name == name)
                port = &known;
        if (!port) {
            ports << TSystemPort{name, {}, {}, -1, -1};
            // Points into the list, so nothing may be appended to ports until this device is done.
            port = &ports.last();
        }
        port->Description = RegistryText(set, &device, SPDRP_FRIENDLYNAME);
        port->Manufacturer = RegistryText(set, &device, SPDRP_MFG);
        // "USB\VID_0403&PID_6001\A1234"
        static const QRegularExpression ids(QStringLiteral("VID_([0-9A-F]{4}).*PID_([0-9A-F]{4})"), QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = ids.match(RegistryText(set, &device, SPDRP_HARDWAREID));
        if (m.hasMatch()) {
            // Hexadecimal: VID_0403 becomes 1027. Without a match both ids stay -1.
            port->VendorId = m.captured(1).toInt(nullptr, 16);
            port->ProductId = m.captured(2).toInt(nullptr, 16);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return ports;
}
