/*
 * Asks the radio for its identity and returns the texts of its unscrambled reply.
 */
#include "core/update/IdentificationQuery.h"
#include "core/link/LinkState.h"
#include "core/update/BootSequence.h"
#include "core/update/ReplyWait.h"

const char* const QueryFailedText = "Cannot read from device. Please try again.";

TQueryResult QueryDeviceIdentity()
{
    TQueryResult result;
    // Armed before sending, so the first reply byte already finds the collector ready.
    ArmReply(DeviceInfoReplySize);
    SendBytes(ReadCommand, sizeof ReadCommand);
    StartReplyCountdown();
    if (!WaitForReply())
        return result;
    UnscrambleInfoBlock(ReplyBuffer);
    result.Complete = true;
    result.Texts = DeviceInfoTexts(ReplyBuffer);
    return result;
}
