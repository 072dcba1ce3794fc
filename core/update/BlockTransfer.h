// Writing the image to the radio, one 1 KiB block and one acknowledgement at a time.
#pragma once
#include "core/update/TimeLeft.h"
#include <cstdint>
#include <functional>

constexpr int BlockSize = 1024;
constexpr std::uint32_t ImageDeviceAddress = 0x00020000;
constexpr std::uint8_t BlockAcknowledge = 0x0D;

extern std::uint8_t WritePacket[WritePacketSize];

// Block i of ImageBuffer; a block that starts at the end of the buffer counts as empty.
bool IsEmptyBlock(int i);
// Blocks 0 to length div 1024 that are not all 0xFF: the packets a transfer sends.
int CountBlocksToSend(std::int32_t length);

// 'W', the address most significant byte first, the block scrambled from the link seed,
// then the two check bytes over the plain bytes. A window keeps answering while it builds
// (pending events are handled once per data byte); a program without one builds it in one go.
void BuildWritePacket(const std::uint8_t* block, std::uint32_t address, bool handleEvents = true);

struct TBlockTransferHooks {
    bool HandleEventsWhileBuilding = true;
    std::function<void(int progress)> BlockVisited; // after each block, at the block's start offset
    std::function<void()> PacketAcknowledged;
    std::function<bool()> StopRequested; // asked after each acknowledged packet; true ends the walk
};

// Sends every non-empty block of ImageBuffer for a payload of the given length (0 to 262,144).
// Returns false at the first block that is not acknowledged with a carriage return, or when asked
// to stop after an acknowledged one.
bool SendImageBlocks(std::int32_t length, const TBlockTransferHooks& hooks);
