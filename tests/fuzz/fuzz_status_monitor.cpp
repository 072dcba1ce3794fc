// Any byte stream into the status-frame parser: its state stays within its table.
#include "core/link/StatusMonitor.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ResetStatusMonitor();
    bool wasOnline = false;
    for (std::size_t i = 0; i < size; ++i) {
        const bool turned = ParseMonitorByte(data[i]);
        if (MonitorState > 6 || (turned && wasOnline))
            std::abort(); // the label turns once, never twice
        wasOnline = wasOnline || turned;
    }
    return 0;
}
