/*
 * Builds one list of COM ports from two raw listings: the DOS names seed it, then each device
 * fills in its port's details or adds a port the names lacked. Registry values pass through
 * RegistryText first, so malformed bytes end as short or empty text.
 */
#include "core/link/win32/WindowsPortList.h"
#include <QRegularExpression>

QString RegistryText(const TRegistryValue& value)
{
    if (!value.Present || (value.Type != 1 && value.Type != 2 && value.Type != 7))
        return QString();
    // An odd last byte is dropped: 7 bytes give 3 units, so the read at 2 * i + 1 stays inside.
    const qsizetype units = value.Bytes.size() / 2;
    QString text;
    text.reserve(units);
    for (qsizetype i = 0; i < units; ++i) {
        // Without the unsigned casts a byte such as 0xE9 could sign-extend and spoil the high
        // half.
        const char16_t c = char16_t(static_cast<unsigned char>(value.Bytes[2 * i]) | (static_cast<unsigned char>(value.Bytes[2 * i + 1]) << 8));
        if (c == 0)
            break;
        text += QChar(c);
    }
    return text.trimmed();
}

QList<TSystemPort> WindowsSerialPorts(const QStringList& dosNames, const QList<TDeviceEntry>& devices)
{
    static const QRegularExpression com(QStringLiteral("^COM[1-9][0-9]*$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression ids(QStringLiteral("VID_([0-9A-F]{4}).*PID_([0-9A-F]{4})"), QRegularExpression::CaseInsensitiveOption);
    QList<TSystemPort> ports;
    // The pointer leads into the list, so the next append may invalidate it. The comparison minds
    // case, hence the upper-casing of names beforehand.
    const auto find = [&](const QString& name) -> TSystemPort* {
        for (TSystemPort& port : ports)
            if (port.Name == name)
                return &port;
        return nullptr;
    };
    for (const QString& dos : dosNames) {
        const QString name = dos.trimmed().toUpper();
        if (com.match(name).hasMatch() && !find(name))
            ports << TSystemPort{name, {}, {}, -1, -1, {}};
    }
    for (const TDeviceEntry& device : devices) {
        const QString name = RegistryText(device.PortName).toUpper();
        if (!com.match(name).hasMatch())
            continue; // printer ports, and devices without a COM name
        TSystemPort* port = find(name);
        if (!port) {
            ports << TSystemPort{name, {}, {}, -1, -1, {}};
            port = &ports.last();
        }
        if (!port->Description.isEmpty())
            continue; // a duplicate: the first that says what it is stays
        port->Description = RegistryText(device.FriendlyName);
        port->Manufacturer = RegistryText(device.Manufacturer);
        // VID_0403&PID_6001 gives 1027 and 24577; without a match the ids stay as they were.
        const QRegularExpressionMatch m = ids.match(RegistryText(device.HardwareId));
        if (m.hasMatch()) {
            port->VendorId = m.captured(1).toInt(nullptr, 16);
            port->ProductId = m.captured(2).toInt(nullptr, 16);
        }
    }
    return ports;
}
