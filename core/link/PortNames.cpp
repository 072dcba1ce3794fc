/*
 * Turns port numbers into names and names into the device to open; outside Windows a mapping in
 * the settings wins over the default path.
 */
#include "core/link/PortNames.h"
#include "core/settings/IniFile.h"
#include "core/settings/ProgramFile.h"

QString PortName(unsigned portNumber)
{
    return QStringLiteral("COM") + QString::number(portNumber);
}

QString DosDeviceName(const QString& device)
{
    static const QString local = QStringLiteral("\\\\.\\");
    return device.startsWith(local) ? device.mid(local.size()) : device;
}

QString PortDevice(const QString& portName)
{
#ifdef Q_OS_WIN
    return portName;
#else
    const QString mapped = IniReadString(SettingsPath(), QStringLiteral("Ports"), portName).trimmed();
    if (!mapped.isEmpty())
        return mapped;
    bool ok = false;
    // COM3 gives /dev/ttyS2. A name without the prefix or a number from 1 up, such as a device
    // path, is returned unchanged.
    const unsigned n = portName.mid(3).toUInt(&ok);
    if (portName.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) && ok && n >= 1)
        return QStringLiteral("/dev/ttyS") + QString::number(n - 1);
    return portName;
#endif
}
