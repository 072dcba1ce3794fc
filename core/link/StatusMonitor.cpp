#include "core/link/StatusMonitor.h"

std::uint8_t MonitorState = 0;
std::uint8_t FrameRemaining = 0;
TFrameAction FrameAction = TFrameAction::None;
std::uint8_t OnlineCountdown = 0;

void ResetStatusMonitor()
{
    MonitorState = 0;
    FrameRemaining = 0;
    FrameAction = TFrameAction::None;
    OnlineCountdown = 0;
}

static bool CompleteFrame()
{
    if (FrameAction != TFrameAction::StatusIndicator)
        return false;
    const bool firstTime = OnlineCountdown == 0;
    OnlineCountdown = 5;
    return firstTime;
}

bool ParseMonitorByte(std::uint8_t b)
{
    switch (MonitorState) {
    case 0:
        if (b == 0x02)
            MonitorState = 1;
        break;
    case 1:
        // A second 0x02 is not taken as a new start: the radio never sends one there.
        MonitorState = (b == 0x05) ? 2 : 0;
        break;
    case 2:
        switch (b) {
        case 0x01: FrameAction = TFrameAction::None; MonitorState = 5; break;
        case 0x02: FrameAction = TFrameAction::None; MonitorState = 4; break;
        case 0x04: FrameRemaining = 20; FrameAction = TFrameAction::StatusIndicator; MonitorState = 3; break;
        case 0x06: FrameRemaining = 1; FrameAction = TFrameAction::None; MonitorState = 3; break;
        default: break; // unknown type: the next byte is read as a type again
        }
        break;
    case 3:
        --FrameRemaining; // wraps, so a length of 0 stands for 256
        if (FrameRemaining == 0)
            MonitorState = 6;
        break;
    case 4:
        if (b >= 1 && b <= 36) {
            FrameRemaining = b;
            MonitorState = 3;
        } else {
            MonitorState = 0;
        }
        break;
    case 5:
        FrameRemaining = b;
        MonitorState = 3;
        break;
    case 6:
        MonitorState = 0;
        return CompleteFrame();
    default:
        MonitorState = 0;
        break;
    }
    return false;
}
