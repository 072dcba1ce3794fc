/*
 * Holds the link's shared globals and the guarded write through LinkPort. The numbered message
 * overload only builds the name and calls the other, so the text exists once.
 */
#include "core/link/LinkState.h"
#include "core/link/Comm.h"

std::uint8_t PortIndex = 0;
bool PortOpen = false;
bool UpdaterMode = false;
TComm* LinkPort = nullptr;
void (*LinkTrace)(TLinkTrace, const std::uint8_t*, int) = nullptr;

void SendBytes(const std::uint8_t* bytes, std::uint16_t count)
{
    if (PortOpen && LinkPort) {
        LinkPort->Write(bytes, count);
        if (LinkTrace)
            LinkTrace(TLinkTrace::Sent, bytes, count);
    }
}

std::string PortUnavailableMessage(unsigned portNumber)
{
    return PortUnavailableMessage("COM" + std::to_string(portNumber));
}

std::string PortUnavailableMessage(const std::string& portName)
{
    return "The selected port " + portName + " is not available," +
           " please choose another if possible or free this port if it is in use by another application.";
}

void ResetLinkState()
{
    // LinkPort and LinkTrace keep their values, so after this it is the cleared PortOpen that
    // stops SendBytes.
    PortIndex = 0;
    PortOpen = false;
    UpdaterMode = false;
}
