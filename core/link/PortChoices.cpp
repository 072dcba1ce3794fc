/*
 * Builds the list of COM ports a user can pick from. A sorted set first gathers the candidate
 * numbers, then each becomes a choice: by system name under System, by the device PortDevice gives
 * under Mapped. Under Mapped, adapters without a mapping are then added on free numbers, and the
 * list is sorted again. Such a choice carries a MapTo value, which MapChosenPort writes to the
 * settings; the next listing reads it back as an ordinary mapping.
 */
#include "core/link/PortChoices.h"
#include "core/link/PortNames.h"
#include "core/settings/IniFile.h"
#include "core/settings/ProgramFile.h"
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <set>

namespace {

// The result points into the caller's list, so that list must outlive it; null when no name
// matches.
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
    // A negative id leaves the USB part out. Ids become four hex digits padded with zeros: 1027
    // and 24577 give 0403:6001.
    if (port.VendorId >= 0 && port.ProductId >= 0)
        what += (what.isEmpty() ? QString() : QStringLiteral(", ")) +
                QStringLiteral("USB %1:%2").arg(port.VendorId, 4, 16, QLatin1Char('0')).arg(port.ProductId, 4, 16, QLatin1Char('0'));
    return what;
}

const QString NotPresent = QStringLiteral(" - not present");

void Describe(TPortChoice& choice, const TSystemPort& port)
{
    choice.Description = port.Description;
    choice.Manufacturer = port.Manufacturer;
    choice.SerialNumber = port.SerialNumber;
    choice.VendorId = port.VendorId;
    choice.ProductId = port.ProductId;
}

TPortChoice WindowsChoice(unsigned n, const QList<TSystemPort>& system)
{
    const QString name = PortName(n);
    const TSystemPort* port = Find(system, name);
    TPortChoice choice;
    choice.Number = n;
    choice.Present = port != nullptr;
    choice.Label = choice.Device = name;
    if (!port)
        choice.ToolTip = name + NotPresent;
    else {
        Describe(choice, *port);
        choice.ToolTip = port->Description.isEmpty() ? name : port->Description;
        if (!port->Manufacturer.isEmpty())
            choice.ToolTip += QStringLiteral("\n") + port->Manufacturer;
    }
    return choice;
}

TSystemPort AsSystemPort(const TUsbAdapter& a)
{
    // The values go in by position, so this order must follow the member order of TSystemPort; two
    // strings swapped would still compile.
    return TSystemPort{a.Device, a.Product, a.Manufacturer, a.VendorId, a.ProductId, a.SerialNumber};
}

// "FTDI FT232R USB UART, USB 0403:6001, serial A1234"
QString WhatAdapterIs(const TUsbAdapter& a)
{
    QString what = WhatItIs(AsSystemPort(a));
    if (!a.SerialNumber.isEmpty())
        what += (what.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("serial ") + a.SerialNumber;
    return what;
}

const TUsbAdapter* AdapterFor(const QString& device, const QString& real, const QList<TUsbAdapter>& adapters)
{
    for (const TUsbAdapter& a : adapters)
        if (a.Device == real || a.Device == device || (!a.ById.isEmpty() && a.ById == device))
            return &a;
    return nullptr;
}

TPortChoice MappedChoice(unsigned n, const QList<TSystemPort>& system, const QList<TUsbAdapter>& adapters)
{
    const QString device = PortDevice(PortName(n));
    const QFileInfo file(device);
    TPortChoice choice;
    choice.Number = n;
    choice.Present = file.exists();
    choice.Label = PortName(n);
    choice.Device = device;
    choice.Mapping = IniReadString(SettingsPath(), QStringLiteral("Ports"), PortName(n)).trimmed();
    choice.ToolTip = device;
    // Leave before resolving the path: canonicalFilePath is empty for a missing file and would put
    // empty brackets in the tooltip. exists follows links, so a link whose adapter is gone counts
    // as absent.
    if (!choice.Present) {
        choice.ToolTip += NotPresent;
        return choice;
    }
    // A link such as /dev/serial/by-id/usb-FTDI_... names the device the system lists.
    const QString real = file.canonicalFilePath();
    if (real != device)
        choice.ToolTip += QStringLiteral(" (") + real + QStringLiteral(")");
    // The adapter list comes first because it also gives the short name and the by-id link; the
    // system list is the fallback.
    if (const TUsbAdapter* adapter = AdapterFor(device, real, adapters)) {
        if (n > 16)
            choice.Label += QLatin1Char(' ') + adapter->ShortName();
        Describe(choice, AsSystemPort(*adapter));
        const QString what = WhatAdapterIs(*adapter);
        if (!what.isEmpty())
            choice.ToolTip += QStringLiteral("\n") + what;
        if (!adapter->ById.isEmpty() && adapter->ById != device)
            choice.ToolTip += QStringLiteral("\n") + adapter->ById;
    } else if (const TSystemPort* port = Find(system, real)) {
        Describe(choice, *port);
        const QString what = WhatItIs(*port);
        if (!what.isEmpty())
            choice.ToolTip += QStringLiteral("\n") + what;
    }
    return choice;
}

// An adapter that nothing maps yet, offered under the next free number.
TPortChoice AdapterChoice(unsigned n, const TUsbAdapter& a)
{
    TPortChoice choice;
    choice.Number = n;
    choice.Present = true;
    choice.Label = PortName(n) + QLatin1Char(' ') + a.ShortName();
    // Device shows what the number will open once mapped; a non-empty MapTo is what tells
    // MapChosenPort to write.
    choice.Device = a.MapName();
    choice.MapTo = a.MapName();
    Describe(choice, AsSystemPort(a));
    choice.ToolTip = a.Device;
    const QString what = WhatAdapterIs(a);
    if (!what.isEmpty())
        choice.ToolTip += QStringLiteral("\n") + what;
    if (!a.ById.isEmpty())
        choice.ToolTip += QStringLiteral("\n") + a.ById;
    // arg applies to this literal alone, so a percent sign in the adapter's own text is not taken
    // for a placeholder.
    choice.ToolTip += QStringLiteral("\nChoosing it maps %1 to it in RADIO.INI").arg(PortName(n));
    return choice;
}

} // namespace

unsigned ComNumber(const QString& name)
{
    // Six digits at most keep toUInt within range. A leading zero fails the match, so COM05 gives
    // 0 while com17 gives 17.
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]{0,5})$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(DosDeviceName(name));
    return m.hasMatch() ? m.captured(1).toUInt() : 0;
}

std::vector<TPortChoice> PortChoices(unsigned savedNumber, const QList<TSystemPort>& system, TPortListing listing,
                                     const QList<TUsbAdapter>& adapters)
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
    // ComNumber gives 0 for a name that is not a COM port, and the saved number may be 0 too; one
    // erase drops both.
    numbers.erase(0);
    std::vector<TPortChoice> choices;
    for (unsigned n : numbers)
        if (n <= HighestPortNumber)
            choices.push_back(listing == TPortListing::System ? WindowsChoice(n, system) : MappedChoice(n, system, adapters));
    if (listing == TPortListing::Mapped) {
        // The adapters that no port opens yet, each under the next number that nothing else uses.
        unsigned next = 17;
        for (const TUsbAdapter& a : adapters) {
            // A mapping whose device is absent does not count, nor does a port reached only by its
            // default path. The list {a} is a temporary, so the pointer AdapterFor returns may be
            // tested here but not kept.
            const bool mapped = std::any_of(choices.begin(), choices.end(), [&](const TPortChoice& c) {
                return c.Present && !c.Mapping.isEmpty() && AdapterFor(c.Device, QFileInfo(c.Device).canonicalFilePath(), {a});
            });
            if (mapped)
                continue;
            // With COM17 mapped and 18 saved, the first unmapped adapter gets 19 and the second
            // 20. Past HighestPortNumber the remaining adapters are not offered.
            while (numbers.count(next))
                ++next;
            if (next > HighestPortNumber)
                break;
            numbers.insert(next);
            choices.push_back(AdapterChoice(next, a));
        }
        // In number order, as the dialog lays them out.
        std::map<unsigned, TPortChoice> byNumber;
        // The set kept the numbers unique, so emplace drops nothing. Adapter choices were
        // appended, so a new COM17 can stand behind a mapped COM20 until this.
        for (TPortChoice& c : choices)
            byNumber.emplace(c.Number, std::move(c));
        choices.clear();
        for (auto& entry : byNumber)
            choices.push_back(std::move(entry.second));
    }
    return choices;
}

std::vector<TPortChoice> PortChoices(unsigned savedNumber)
{
#ifdef Q_OS_WIN
    return PortChoices(savedNumber, SystemSerialPorts(), TPortListing::System);
#else
    const QList<TSystemPort> system = SystemSerialPorts();
    return PortChoices(savedNumber, system, TPortListing::Mapped, UsbAdapters(DeviceFolder(), system));
#endif
}

void MapChosenPort(const TPortChoice& choice)
{
    if (!choice.MapTo.isEmpty())
        IniWriteString(SettingsPath(), QStringLiteral("Ports"), PortName(choice.Number), choice.MapTo);
}
