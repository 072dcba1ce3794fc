#include "core/update/FirmwareTransfer.h"
#include "core/update/BlockTransfer.h"
#include "core/update/BootSequence.h"
#include "core/update/Container.h"

TTransferOutcome TransferFirmware(const TTransferHooks& hooks)
{
    if (BootState < 6)
        return TTransferOutcome::NotActive;
    const TContainerResult container = hooks.HeldContainer ? *hooks.HeldContainer : LocateContainer();
    // A negative length counts as found, but no image can be sent for it; and an image with no
    // block to send is no firmware either: "loaded" must never stand for nothing written.
    if (!container.Found || container.Length < 0)
        return TTransferOutcome::NoContainer;
    int packetsLeft = CountBlocksToSend(container.Length);
    if (packetsLeft == 0)
        return TTransferOutcome::NoContainer;
    if (hooks.Starting)
        hooks.Starting(container.Length, packetsLeft);
    bool stopped = false;
    TBlockTransferHooks blockHooks;
    blockHooks.HandleEventsWhileBuilding = hooks.HandleEventsWhileBuilding;
    blockHooks.BlockVisited = hooks.BlockVisited;
    blockHooks.PacketAcknowledged = [&] {
        --packetsLeft;
        if (hooks.PacketAcknowledged)
            hooks.PacketAcknowledged(packetsLeft);
    };
    blockHooks.StopRequested = [&] { return stopped = hooks.StopRequested && hooks.StopRequested(); };
    if (SendImageBlocks(container.Length, blockHooks))
        return TTransferOutcome::Written;
    return stopped ? TTransferOutcome::Stopped : TTransferOutcome::Failed;
}
