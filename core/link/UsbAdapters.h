// The USB serial adapters plugged into a Linux PC: the ttyUSB and ttyACM devices, and any other port
// that the system knows as a USB device, each with its /dev/serial/by-id name where it has one, so
// that the same adapter is found again in any USB socket.
#pragma once
#include "core/link/SystemPorts.h"
#include <QList>
#include <QString>

struct TUsbAdapter {
    QString Device;       // /dev/ttyUSB0
    QString ById;         // /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234-if00-port0, or empty
    QString Manufacturer; // what the system says of it, where it knows
    QString Product;
    QString SerialNumber;
    int VendorId = -1;
    int ProductId = -1;
    // The name a mapping should use: the by-id link, which stays the same in any socket.
    QString MapName() const { return ById.isEmpty() ? Device : ById; }
    // "ttyUSB0"
    QString ShortName() const;
};

// Looks in devRoot (/dev) for ttyUSB*, ttyACM* and serial/by-id/*, and adds the system's ports that
// have a USB vendor id; sorted by device name, each once.
QList<TUsbAdapter> UsbAdapters(const QString& devRoot, const QList<TSystemPort>& system);

// Where the devices are looked for: /dev, unless a test has set another folder.
QString DeviceFolder();
void SetDeviceFolderOverride(const QString& path);
