// The ports the setup dialog offers: COM1 to COM16 always, then the higher ones that a user may
// have (present on Windows, mapped in RADIO.INI's [Ports] elsewhere) and the saved one, whatever it is.
#pragma once
#include "core/link/SystemPorts.h"
#include <QString>
#include <vector>

struct TPortChoice {
    unsigned Number = 0; // COMn
    bool Present = false;
    QString ToolTip;     // which device it is, and "not present" when it is not there
};

enum class TPortListing {
    System, // Windows: COMn is the system's own name, and the system lists what exists
    Mapped, // elsewhere: COMn is ours, [Ports] maps it to a device or it is /dev/ttyS<n-1>
};

// The highest port a setting can hold (CommsPort is one byte).
constexpr unsigned HighestPortNumber = 256;

// "COM17" and "\\.\COM17" are 17; anything else is 0.
unsigned ComNumber(const QString& name);

std::vector<TPortChoice> PortChoices(unsigned savedNumber, const QList<TSystemPort>& system, TPortListing listing);

// The platform's way, with what the system knows now.
std::vector<TPortChoice> PortChoices(unsigned savedNumber);
