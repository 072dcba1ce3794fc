// Windows' list of COM ports made from what the system gives, kept apart from the system calls so
// that it is tested on every platform: the DOS device names (every COM name that exists), and each
// device, of any class (Ports, Modem, Bluetooth, ...), whose registry says it has a PortName.
#pragma once
#include "core/link/SystemPorts.h"
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A registry value as the system returned it: the bytes within the size it reported, which need not
// end in a zero (UTF-16, little-endian).
struct TRegistryValue {
    bool Present = false;
    unsigned Type = 0; // REG_SZ 1, REG_EXPAND_SZ 2, REG_MULTI_SZ 7; others hold no text
    QByteArray Bytes;
};

struct TDeviceEntry {
    QString Class; // the device class's name, for what it is worth
    TRegistryValue PortName;
    TRegistryValue FriendlyName;
    TRegistryValue Manufacturer;
    TRegistryValue HardwareId; // "USB\VID_0403&PID_6001\A1234"; a list, of which the first counts
};

// The text of a string value, read only within its bytes, up to its first zero (a list's first
// entry), with blanks at either end trimmed; empty for a value that holds no text.
QString RegistryText(const TRegistryValue& value);

// One port per COM name, in the order the names come, with the friendly name, maker and USB ids of
// the device that has that PortName (the first one that has a friendly name, where several do).
QList<TSystemPort> WindowsSerialPorts(const QStringList& dosNames, const QList<TDeviceEntry>& devices);
