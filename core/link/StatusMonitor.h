// Follows the status frames that the radio sends by itself while no update runs.
#pragma once
#include <cstdint>

enum class TFrameAction : std::uint8_t { None, StatusIndicator };

extern std::uint8_t MonitorState;
extern std::uint8_t FrameRemaining;
extern TFrameAction FrameAction;
extern std::uint8_t OnlineCountdown;

// One parser step. Returns true when the status label must now read "Device Online".
bool ParseMonitorByte(std::uint8_t b);

void ResetStatusMonitor();
