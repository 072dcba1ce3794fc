// Qt SerialPort reads udev, or sysfs without it, for what each port is.
#include "core/link/SystemPorts.h"
#include <QSerialPortInfo>

QList<TSystemPort> SystemSerialPorts()
{
    QList<TSystemPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        TSystemPort port;
        port.Name = info.systemLocation();
        port.Description = info.description();
        port.Manufacturer = info.manufacturer();
        if (info.hasVendorIdentifier())
            port.VendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.ProductId = info.productIdentifier();
        port.SerialNumber = info.serialNumber();
        ports << port;
    }
    return ports;
}
