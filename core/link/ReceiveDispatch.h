// Hands received bytes to the status monitor, or to the boot sequence while the updater is up.
#pragma once
#include <cstdint>

class TComm;

constexpr int RxBufferSize = 10000;
constexpr int MonitorReadLimit = 1000;
extern std::uint8_t RxBuffer[RxBufferSize];

// Reads up to Count waiting bytes (at most 1000 for the monitor, 10000 for the updater) and
// parses them in order. Returns true when the status label must now read "Device Online".
bool ReceiveWaitingBytes(TComm& comm, int Count);
