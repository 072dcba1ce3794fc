// The ports the setup dialog offers: COM1 to COM16 always, then the higher ones that a user may
// have (present on Windows; elsewhere those that RADIO.INI's [Ports] maps, and the USB adapters
// plugged in), and the saved one, whatever it is.
#pragma once
#include "core/link/SystemPorts.h"
#include "core/link/UsbAdapters.h"
#include <QString>
#include <vector>

struct TPortChoice {
    unsigned Number = 0; // COMn
    bool Present = false;
    QString ToolTip;     // which device it is, and "not present" when it is not there
    QString Label;       // "COM5"; "COM17 ttyUSB0" for a USB adapter above COM16
    QString Device;      // what it opens: a device path (or a link to one), or Windows' own name
    QString Mapping;     // the [Ports] value it comes from; empty when it is not mapped
    QString MapTo;       // a USB adapter not mapped yet: choosing it maps COMn to this first
    QString Description; // the friendly name (Windows) or the product
    QString Manufacturer;
    QString SerialNumber;
    int VendorId = -1;
    int ProductId = -1;
};

enum class TPortListing {
    System, // Windows: COMn is the system's own name, and the system lists what exists
    Mapped, // elsewhere: COMn is ours, [Ports] maps it to a device or it is /dev/ttyS<n-1>
};

// The highest port a setting can hold (CommsPort is one byte).
constexpr unsigned HighestPortNumber = 256;

// "COM17" and "\\.\COM17" are 17; anything else is 0.
unsigned ComNumber(const QString& name);

// adapters: the USB serial adapters plugged in (Mapped only); each that [Ports] does not map yet gets
// the next COM number above 16 that nothing else uses.
std::vector<TPortChoice> PortChoices(unsigned savedNumber, const QList<TSystemPort>& system, TPortListing listing,
                                     const QList<TUsbAdapter>& adapters = {});

// Maps an adapter's choice in RADIO.INI's [Ports] (COMn=its by-id name), leaving every other line
// as it was; nothing to do for a choice that is mapped already. Throws EIniFileException.
void MapChosenPort(const TPortChoice& choice);

// The platform's way, with what the system knows now.
std::vector<TPortChoice> PortChoices(unsigned savedNumber);
