// Any byte stream into the boot sequence, armed for any count: stores never leave the reply buffer.
#include "core/link/LinkState.h"
#include "core/update/BootSequence.h"
#include <cstdlib>

static int commands = 0;

void SendBytes(const std::uint8_t*, std::uint16_t count)
{
    if (count != 6)
        std::abort();
    ++commands;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    ResetBootSequence();
    BootState = data[0] % 7;
    ArmReply(static_cast<std::uint16_t>(data[1] | (data[2] << 8)));
    const std::uint16_t armed = ReplyExpected;
    for (std::size_t i = 3; i < size; ++i) {
        ParseBootByte(data[i]);
        if (BootState > 6 || ReplyLength + ReplyExpected != armed || ReplyLength > sizeof ReplyBuffer)
            std::abort();
    }
    return 0;
}
