// The serial ports the system itself knows of, with what it can say about each.
#pragma once
#include <QList>
#include <QString>

struct TSystemPort {
    QString Name;         // Windows: "COM5"; elsewhere the device path, "/dev/ttyUSB0"
    QString Description;  // Windows: the friendly name, "USB Serial Port (COM5)"; elsewhere the product
    QString Manufacturer; // "FTDI"
    int VendorId = -1;    // USB identifiers, or -1 where unknown
    int ProductId = -1;
    QString SerialNumber; // of a USB device, where the system knows it
};

QList<TSystemPort> SystemSerialPorts();
