/*
 * Walks ImageBuffer in 1024-byte blocks, skips those that are all 0xFF and sends each other block
 * as one packet, waiting for its one-byte reply before the next. CountBlocksToSend and
 * SendImageBlocks share the loop bound and the emptiness test, so the count matches the packets of
 * a full transfer. WritePacket, LinkKey and the reply collector are globals, so two transfers must
 * not overlap.
 */
#include "core/update/BlockTransfer.h"
#include "core/link/LinkState.h"
#include "core/update/BootSequence.h"
#include "core/update/Container.h"
#include "core/update/LinkScrambler.h"
#include "core/update/ReplyWait.h"

std::uint8_t WritePacket[WritePacketSize] = {};

constexpr int ImageBlocks = static_cast<int>(ImageBufferSize / BlockSize);

bool IsEmptyBlock(int i)
{
    // A length of 262,144 takes the callers' loops to i = 256, one past the last block; this stops
    // a read beyond the buffer.
    if (i < 0 || i >= ImageBlocks)
        return true;
    const std::uint8_t* block = ImageBuffer + static_cast<std::size_t>(i) * BlockSize;
    for (int k = 0; k < BlockSize; ++k)
        if (block[k] != 0xFF)
            return false;
    return true;
}

int CountBlocksToSend(std::int32_t length)
{
    if (length < 0)
        return 0;
    int count = 0;
    // The bound includes a partial last block: length 1500 visits blocks 0 and 1. Length 2048 also
    // visits block 2, which SearchContainer left all 0xFF.
    for (int i = 0; i <= length / BlockSize; ++i)
        if (!IsEmptyBlock(i))
            ++count;
    return count;
}

void BuildWritePacket(const std::uint8_t* block, std::uint32_t address, bool handleEvents)
{
    WritePacket[0] = 'W';
    WritePacket[1] = static_cast<std::uint8_t>(address >> 24);
    WritePacket[2] = static_cast<std::uint8_t>(address >> 16);
    WritePacket[3] = static_cast<std::uint8_t>(address >> 8);
    WritePacket[4] = static_cast<std::uint8_t>(address);
    LinkKey = LinkSeed;
    std::uint8_t sum1 = 0;
    std::uint8_t sum2 = 0xA5;
    for (int k = 0; k < BlockSize; ++k) {
        const std::uint8_t b = block[k];
        WritePacket[5 + k] = ScrambleLinkByte(b);
        if (handleEvents)
            HandlePendingMessages();
        sum1 = static_cast<std::uint8_t>(sum1 + b);
        sum2 = static_cast<std::uint8_t>(sum2 + b);
    }
    WritePacket[1029] = sum1;
    WritePacket[1030] = sum2;
}

bool SendImageBlocks(std::int32_t length, const TBlockTransferHooks& hooks)
{
    std::uint32_t address = ImageDeviceAddress;
    for (int i = 0; i <= length / BlockSize; ++i) {
        if (!IsEmptyBlock(i)) {
            // Armed before the packet is built: a byte that arrives meanwhile is the acknowledgement.
            ArmReply(1);
            // Anything but 0x0D will do: ArmReply does not clear the buffer, and an old
            // acknowledgement would hide a time-out.
            ReplyBuffer[0] = 0xFF;
            BuildWritePacket(ImageBuffer + static_cast<std::size_t>(i) * BlockSize, address, hooks.HandleEventsWhileBuilding);
            SendBytes(WritePacket, WritePacketSize);
            StartReplyCountdown();
            WaitForReply();
            if (ReplyBuffer[0] != BlockAcknowledge)
                return false;
            if (hooks.PacketAcknowledged)
                hooks.PacketAcknowledged();
            if (hooks.StopRequested && hooks.StopRequested())
                return false;
        }
        // Advances for skipped blocks too: block 3 goes to 0x00020C00 whether or not blocks 0 to 2
        // were sent.
        address += BlockSize;
        if (hooks.BlockVisited)
            hooks.BlockVisited(i * BlockSize);
    }
    return true;
}
