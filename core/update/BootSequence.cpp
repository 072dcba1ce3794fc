#include "core/update/BootSequence.h"
#include "core/link/LinkState.h"
#include <cstring>

std::uint8_t BootState = 0;
std::uint8_t ReplyBuffer[256] = {};
std::uint16_t ReplyLength = 0;
std::uint16_t ReplyExpected = 0;
std::uint16_t ReplyTimeout = 0;
bool ReplyTimedOut = false;

const std::uint8_t ProgramCommand[6] = {0x1B, 0x1B, 0x50, 0x52, 0x4F, 0x47}; // ESC ESC "PROG"

void ResetBootSequence()
{
    BootState = 0;
    std::memset(ReplyBuffer, 0, sizeof ReplyBuffer);
    ReplyLength = 0;
    ReplyExpected = 0;
    ReplyTimeout = 0;
    ReplyTimedOut = false;
}

void ParseBootByte(std::uint8_t b)
{
    switch (BootState) {
    case 0:
        BootState = (b == 'O') ? 1 : 0;
        break;
    case 1:
        BootState = (b == 'K') ? 2 : 0;
        break;
    case 2:
        if (b == 0x0D) {
            SendBytes(ProgramCommand, sizeof ProgramCommand);
            BootState = 3;
        } else {
            BootState = 0;
        }
        break;
    case 3:
        // A radio switched off and on before it answered the program command greets afresh: that
        // 'O' is the new greeting's first byte, or the greeting would be missed.
        BootState = (b == '#') ? 4 : (b == 'O') ? 1 : 0;
        break;
    case 6:
        // Never past the count armed, so never past the buffer.
        if (ReplyExpected > 0 && ReplyLength < sizeof ReplyBuffer) {
            ReplyBuffer[ReplyLength++] = b;
            --ReplyExpected;
        }
        break;
    default: // 4 and 5: settling, bytes dropped
        break;
    }
}

void ArmReply(std::uint16_t expected)
{
    ReplyLength = 0;
    ReplyExpected = expected > sizeof ReplyBuffer ? sizeof ReplyBuffer : expected;
}

void StartReplyCountdown()
{
    ReplyTimeout = ReplyTimeoutTicks;
    ReplyTimedOut = false;
}

void BootTimerTick()
{
    if (BootState == 4)
        BootState = 5;
    if (ReplyTimeout > 0) {
        --ReplyTimeout;
        if (ReplyTimeout == 0)
            ReplyTimedOut = true;
    }
}

bool QueryTimerTick()
{
    if (BootState != 5)
        return false;
    BootState = 6;
    return true;
}
