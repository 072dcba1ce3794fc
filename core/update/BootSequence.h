// The bootloader greeting, the program command and the reply collector that the query and the
// block transfer wait on.
#pragma once
#include <cstdint>

extern std::uint8_t BootState; // 0 to 6; 6: the bootloader is active

extern std::uint8_t ReplyBuffer[256];
extern std::uint16_t ReplyLength;
extern std::uint16_t ReplyExpected;
extern std::uint16_t ReplyTimeout;
extern bool ReplyTimedOut;

constexpr std::uint16_t ReplyTimeoutTicks = 500;
extern const std::uint8_t ProgramCommand[6];

void ParseBootByte(std::uint8_t b);

// Collector: arm before sending, start the countdown after sending.
void ArmReply(std::uint16_t expected);
void StartReplyCountdown();
// One tick of the 10 ms boot timer: settles state 4 and counts the reply time-out down.
void BootTimerTick();
// One tick of the 500 ms query timer: returns true when the bootloader has just become active (5 -> 6).
bool QueryTimerTick();

void ResetBootSequence();
