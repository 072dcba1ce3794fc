// "Update now" without a window: check the bootloader, reload the container, write every block
// that is not all 0xFF, and tell how it ended. The updater window and tavro-flash both run it and
// only show what it reports.
#pragma once
#include "core/update/ContainerSearch.h"
#include <cstdint>
#include <functional>

enum class TTransferOutcome {
    NotActive,   // the bootloader is not active: nothing was done
    NoContainer, // no usable container in the program file, or one with no block to send: nothing was sent
    Written,     // every block acknowledged
    Failed,      // a block was refused or not answered
    Stopped,     // asked to stop: the block on the wire was answered or timed out first
};

struct TTransferHooks {
    // Set by a program that loaded the container once and holds it in ImageBuffer: the program
    // file is not read again. The window reloads it for every transfer.
    const TContainerResult* HeldContainer = nullptr;
    bool HandleEventsWhileBuilding = true; // a window keeps answering while a packet is built
    // Before the first block: the payload length and the number of packets that will go out.
    std::function<void(std::int32_t length, int packets)> Starting;
    std::function<void(int progress)> BlockVisited; // after each block, at the block's start offset
    std::function<void(int packetsLeft)> PacketAcknowledged;
    std::function<bool()> StopRequested; // asked after each acknowledged packet
};

// Call with the boot sequence's timers running and the wait scope held. Throws EInOutError when
// the program file cannot be read. Leaves the boot sequence as it is: the caller does the final steps.
TTransferOutcome TransferFirmware(const TTransferHooks& hooks);
