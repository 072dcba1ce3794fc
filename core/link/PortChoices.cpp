#include "core/link/PortChoices.h"
#include "core/link/PortNames.h"
#include "core/settings/IniFile.h"
#include "core/settings/ProgramFile.h"
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <set>

namespace {

const TSystemPort* Find(const QList<TSystemPort>& system, const QString& name)
{
    for (const TSystemPort& port : system)
        if (port.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &port;
    return nullptr;
}

// "FTDI FT232R USB UART, USB 0403:6001"
QString WhatItIs(const TSystemPort& port)
{
    QString what = port.Manufacturer;
    if (!port.Description.isEmpty() && !what.contains(port.Description))
        what += (what.isEmpty() ? QString() : QStringLiteral(" ")) + port.Description;
    if (port.VendorId >= 0 && port.ProductId >= 0)
        what += (what.isEmpty() ? QString() : QStringLiteral(", ")) +
                QStringLiteral("USB %1:%2").arg(port.VendorId, 4, 16, QLatin1Char('0')).arg(port.ProductId, 4, 16, QLatin1Char('0'));
    return what;
}

const QString NotPresent = QStringLiteral(" - not present");

TPortChoice WindowsChoice(unsigned n, const QList<TSystemPort>& system)
{
    const QString name = PortName(n);
    const TSystemPort* port = Find(system, name);
    TPortChoice choice{n, port != nullptr, QString()};
    if (!port)
        choice.ToolTip = name + NotPresent;
    else {
        choice.ToolTip = port->Description.isEmpty() ? name : port->Description;
        if (!port->Manufacturer.isEmpty())
            choice.ToolTip += QStringLiteral("\n") + port->Manufacturer;
    }
    return choice;
}

TPortChoice MappedChoice(unsigned n, const QList<TSystemPort>& system)
{
    const QString device = PortDevice(PortName(n));
    const QFileInfo file(device);
    TPortChoice choice{n, file.exists(), device};
    if (!choice.Present) {
        choice.ToolTip += NotPresent;
        return choice;
    }
    // A link such as /dev/serial/by-id/usb-FTDI_... names the device the system lists.
    const QString real = file.canonicalFilePath();
    if (real != device)
        choice.ToolTip += QStringLiteral(" (") + real + QStringLiteral(")");
    if (const TSystemPort* port = Find(system, real)) {
        const QString what = WhatItIs(*port);
        if (!what.isEmpty())
            choice.ToolTip += QStringLiteral("\n") + what;
    }
    return choice;
}

} // namespace

unsigned ComNumber(const QString& name)
{
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]{0,5})$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(DosDeviceName(name));
    return m.hasMatch() ? m.captured(1).toUInt() : 0;
}

std::vector<TPortChoice> PortChoices(unsigned savedNumber, const QList<TSystemPort>& system, TPortListing listing)
{
    std::set<unsigned> numbers;
    for (unsigned n = 1; n <= 16; ++n)
        numbers.insert(n);
    if (listing == TPortListing::System) {
        for (const TSystemPort& port : system)
            numbers.insert(ComNumber(port.Name));
    } else {
        for (const QString& key : IniReadKeys(SettingsPath(), QStringLiteral("Ports")))
            if (!IniReadString(SettingsPath(), QStringLiteral("Ports"), key).trimmed().isEmpty())
                numbers.insert(ComNumber(key));
    }
    numbers.insert(savedNumber);
    std::vector<TPortChoice> choices;
    for (unsigned n : numbers)
        if (n >= 1 && n <= HighestPortNumber)
            choices.push_back(listing == TPortListing::System ? WindowsChoice(n, system) : MappedChoice(n, system));
    return choices;
}

std::vector<TPortChoice> PortChoices(unsigned savedNumber)
{
#ifdef Q_OS_WIN
    return PortChoices(savedNumber, SystemSerialPorts(), TPortListing::System);
#else
    return PortChoices(savedNumber, SystemSerialPorts(), TPortListing::Mapped);
#endif
}
