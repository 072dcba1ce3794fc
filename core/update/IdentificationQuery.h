// The identification query: read 256 bytes at the image's address and tell what the radio runs.
#pragma once
#include "core/update/DeviceInfo.h"

struct TQueryResult {
    bool Complete = false;  // false: the reply did not arrive whole within the time-out
    TDeviceInfoTexts Texts; // set only when complete
};

// Arms the collector, sends the read command and waits. Call it in state 6, with the time-out
// counted by the boot timer's ticks and no other wait in progress; the caller holds the wait scope.
TQueryResult QueryDeviceIdentity();

// The line shown when the reply does not arrive whole.
extern const char* const QueryFailedText;
