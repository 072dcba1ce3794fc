/*
 * Builds the adapter list in passes over one working list: device files found in the folder and
 * the system's USB ports go in first, then by-id links and the system's details are attached to
 * them. The last pass sorts by name and number. Links and details only complete entries already
 * there, so the collecting has to come first. The folder is the caller's to pass in; DeviceFolder
 * supplies the usual one or its override.
 */
#include "core/link/UsbAdapters.h"
#include <QDir>
#include <QFileInfo>
#include <map>
#include <tuple>

// Handed out by reference so that the getter and the setter share one string.
static QString& DeviceFolderOverride()
{
    static QString path;
    return path;
}

QString DeviceFolder()
{
    return DeviceFolderOverride().isEmpty() ? QStringLiteral("/dev") : DeviceFolderOverride();
}

// An empty path brings back /dev.
void SetDeviceFolderOverride(const QString& path)
{
    DeviceFolderOverride() = path;
}

QString TUsbAdapter::ShortName() const
{
    return QFileInfo(Device).fileName();
}

QList<TUsbAdapter> UsbAdapters(const QString& devRoot, const QList<TSystemPort>& system)
{
    QList<TUsbAdapter> adapters;
    // Returns the entry already held for a device, so a port found both in the folder and in the
    // system's list appears once.
    const auto add = [&](const QString& device) -> TUsbAdapter& {
        for (TUsbAdapter& a : adapters)
            if (a.Device == device)
                return a;
        TUsbAdapter a;
        a.Device = device;
        adapters << a;
        return adapters.last();
    };
    const QDir dev(devRoot);
    for (const QString& name : dev.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")}, QDir::System | QDir::Files))
        add(dev.filePath(name));
    // Ports with no USB vendor id, or lying outside devRoot, are left out.
    for (const TSystemPort& port : system)
        if (port.VendorId >= 0 && QFileInfo(port.Name).absolutePath() == QFileInfo(dev.path()).absoluteFilePath())
            add(port.Name);
    // The by-id links name the adapter by its maker, product and serial number.
    const QDir byId(dev.filePath(QStringLiteral("serial/by-id")));
    for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (!link.isSymLink())
            continue;
        // Both sides are made absolute, since links are matched to devices by comparing path text.
        const QString target = QFileInfo(link.symLinkTarget()).absoluteFilePath();
        for (TUsbAdapter& a : adapters)
            if (QFileInfo(a.Device).absoluteFilePath() == target && a.ById.isEmpty())
                a.ById = link.absoluteFilePath();
    }
    for (TUsbAdapter& a : adapters) {
        for (const TSystemPort& port : system) {
            if (port.Name != a.Device)
                continue;
            a.Manufacturer = port.Manufacturer;
            a.Product = port.Description;
            a.SerialNumber = port.SerialNumber;
            a.VendorId = port.VendorId;
            a.ProductId = port.ProductId;
        }
    }
    // ttyACM before ttyUSB, ttyUSB2 before ttyUSB10.
    std::map<std::tuple<QString, int, QString>, TUsbAdapter> byName;
    // "ttyUSB10" gets the key ("ttyUSB", 10, "ttyUSB10"), so numbers compare as numbers; the full
    // name keeps "ttyUSB1" and "ttyUSB01" apart. A name without digits counts as 0.
    for (const TUsbAdapter& a : adapters) {
        const QString name = a.ShortName();
        qsizetype digits = name.size();
        while (digits > 0 && name[digits - 1].isDigit())
            --digits;
        byName.emplace(std::make_tuple(name.left(digits), name.mid(digits).toInt(), name), a);
    }
    adapters.clear();
    for (const auto& entry : byName)
        adapters << entry.second;
    return adapters;
}
