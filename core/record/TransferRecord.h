// How an update ended, as its record tells it whichever program made it: written, refused or unanswered at
// a block, the port lost, stopped by the user, or nothing to write.
#pragma once
#include "core/record/UpdateRecord.h"
#include "core/update/FirmwareTransfer.h"

// Call right after the transfer, before anything arms the reply collector again. packets is the
// number that the transfer meant to send, packetsLeft those not acknowledged.
TUpdateRecord TransferRecord(TTransferOutcome outcome, bool stoppedByUser, int packets, int packetsLeft);

// What the check after a write found: a radio that holds something else fails as a refused block
// would; the others keep the write's outcome and say what was read back.
void AddReadBack(TUpdateRecord* record, const TReadBackResult& check, TCheckEnded endedBy);
