/*
 * Reads waiting bytes into the shared RxBuffer, shows them to the trace, then parses them one by
 * one.
 */
#include "core/link/ReceiveDispatch.h"
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/link/StatusMonitor.h"
#include "core/update/BootSequence.h"
#include <algorithm>

std::uint8_t RxBuffer[RxBufferSize] = {};

bool ReceiveWaitingBytes(TComm& comm, int Count)
{
    // Bytes beyond the limit stay queued and are counted at a later notification.
    const int limit = UpdaterMode ? RxBufferSize : MonitorReadLimit;
    const int n = std::min(Count, limit);
    if (n <= 0)
        return false;
    const int got = comm.Read(RxBuffer, n);
    if (LinkTrace && got > 0)
        LinkTrace(TLinkTrace::Received, RxBuffer, got);
    bool online = false;
    for (int i = 0; i < got; ++i) {
        // ParseMonitorByte stands before the || so that no byte is skipped once online is true. In
        // updater mode the result stays false.
        if (UpdaterMode)
            ParseBootByte(RxBuffer[i]);
        else
            online = ParseMonitorByte(RxBuffer[i]) || online;
    }
    return online;
}
