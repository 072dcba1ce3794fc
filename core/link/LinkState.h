// The link state that the main window, the port dialog and the updater share.
#pragma once
#include <cstdint>
#include <string>

extern std::uint8_t PortIndex; // port number minus one: 0 is COM1
extern bool PortOpen;          // the last opening of the port succeeded
extern bool UpdaterMode;       // the updater window is up

class TComm;
extern TComm* LinkPort; // the port SendBytes writes to: the main window's, or tavro-flash's

// The only way out to the radio; sends nothing while PortOpen is clear.
void SendBytes(const std::uint8_t* bytes, std::uint16_t count);

// What crossed the link, for a front end that shows a trace; null (the default) costs nothing.
enum class TLinkTrace { Sent, Received, ReplyTimedOut, ReplyLate };
extern void (*LinkTrace)(TLinkTrace what, const std::uint8_t* bytes, int count);

// "The selected port COMn is not available, ..."
std::string PortUnavailableMessage(unsigned portNumber);
// The same for a port by name ("COM3", or a device path given as it stands).
std::string PortUnavailableMessage(const std::string& portName);

void ResetLinkState();
