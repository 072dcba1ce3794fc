// COM port names and the devices they open.
#pragma once
#include <QString>

// "COM" followed by the port number without leading zeros.
QString PortName(unsigned portNumber);

// The device that a port name opens. On Windows the name itself. Elsewhere the section
// "Ports" of the settings file may map it (COM1=/dev/ttyUSB0); otherwise COMn is /dev/ttyS<n-1>.
QString PortDevice(const QString& portName);

// The name Windows lists a device under (QueryDosDevice): "COM12" for "\\.\COM12" or "COM12".
QString DosDeviceName(const QString& device);
