/*
 * Formats the known serial ports, one line per port, as text for a person or as JSON objects. Both
 * forms pass the device's own strings through RadioText, each with its own target. An empty string
 * means the detail is unknown: the text leaves it out, the JSON marks it through AddKnown.
 */
#include "flash/PortList.h"
#include "core/link/PortNames.h"
#include "core/record/JsonLine.h"
#include "core/record/RadioText.h"

namespace {
std::string Safe(const QString& text, TTextTarget target)
{
    return RadioText(text.toStdString(), target);
}

// A negative id means there is none; zero is valid. Ids 0x12 and 0xAB3 give "0012:0ab3".
QString UsbIds(const TPortChoice& c)
{
    if (c.VendorId < 0 || c.ProductId < 0)
        return QString();
    return QStringLiteral("%1:%2").arg(c.VendorId, 4, 16, QLatin1Char('0')).arg(c.ProductId, 4, 16, QLatin1Char('0'));
}
} // namespace

std::vector<std::string> PortListLines(const std::vector<TPortChoice>& choices)
{
    std::vector<std::string> lines;
    for (const TPortChoice& c : choices) {
        QStringList parts{c.Present ? QStringLiteral("present") : QStringLiteral("not present")};
        // Manufacturer "Acme Serial" with description "Serial" stays "Acme Serial"; a description
        // not contained in it is appended.
        QString what = c.Manufacturer;
        if (!c.Description.isEmpty() && !what.contains(c.Description))
            what += (what.isEmpty() ? QString() : QStringLiteral(" ")) + c.Description;
        if (!what.isEmpty())
            parts << what;
        if (!UsbIds(c).isEmpty())
            parts << QStringLiteral("USB ") + UsbIds(c);
        if (!c.SerialNumber.isEmpty())
            parts << QStringLiteral("serial ") + c.SerialNumber;
        // An existing mapping takes precedence over the suggested one.
        if (!c.Mapping.isEmpty())
            parts << QStringLiteral("[Ports] %1=%2").arg(PortName(c.Number), c.Mapping);
        else if (!c.MapTo.isEmpty())
            parts << QStringLiteral("not mapped yet: Setup maps it as %1, or use --port %2").arg(PortName(c.Number), c.MapTo);
        // Device and details are filled in by one two-argument call, so a "%3" inside the device's
        // name is not taken for a placeholder.
        lines.push_back(Safe(QStringLiteral("%1 %2  %3").arg(PortName(c.Number), -6).arg(c.Device, parts.join(QStringLiteral("; "))),
                             TTextTarget::Terminal));
    }
    return lines;
}

std::vector<std::string> PortListJson(const std::vector<TPortChoice>& choices)
{
    std::vector<std::string> lines;
    // Taken once, so all ports of a listing carry the same time.
    const std::string now = JsonTimeNow();
    const auto known = [](TJsonLine& line, const char* key, const QString& text) -> TJsonLine& {
        return line.AddKnown(key, !text.isEmpty(), RadioText(text.toStdString(), TTextTarget::Record));
    };
    for (const TPortChoice& c : choices) {
        TJsonLine line;
        line.Add("event", "port").Add("time", now).Add("port", PortName(c.Number).toStdString())
            .Add("device", RadioText(c.Device.toStdString(), TTextTarget::Record)).Add("present", c.Present);
        known(line, "description", c.Description);
        known(line, "manufacturer", c.Manufacturer);
        known(line, "usb_id", UsbIds(c));
        known(line, "serial_number", c.SerialNumber);
        known(line, "mapping", c.Mapping);
        known(line, "map_to", c.MapTo);
        lines.push_back(line.Text());
    }
    return lines;
}
