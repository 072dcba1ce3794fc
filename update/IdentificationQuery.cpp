/*
 * Reads the device's info block and turns it into texts; on a time-out the result goes back
 * without Complete being set.
 */
#include "IdentificationQuery.h"
#include "BootSequence.h"
#include "LinkState.h"
#include "ReplyWait.h"

const char* const QueryFailedText = "Cannot read from device. Please try again.";

TQueryResult QueryDeviceIdentity()
{
    TQueryResult result;
    // Armed before the command is sent, so the collector is ready for the first byte of the reply.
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
