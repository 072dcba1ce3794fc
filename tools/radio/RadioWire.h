// The radio's side of the wire format, written from the protocol description alone: it shares
// no code with the updater, so a fault on one side cannot hide behind the same fault on the other.
#pragma once
#include <cstdint>
#include <vector>

namespace radio {

constexpr std::uint32_t FlashBase = 0x00020000;
constexpr std::uint32_t FlashSize = 262144;
constexpr int BlockBytes = 1024;
constexpr int WriteCommandSize = 1 + 4 + BlockBytes + 2;
constexpr int ReadCommandSize = 1 + 4;
constexpr int ReadReplySize = 256;
constexpr int EncodedReplyBytes = 128;
constexpr std::uint8_t Ack = 0x0D;
constexpr std::uint8_t Nak = 0x15;

// The key for byte k of a run: the seed rotated left by k mod 8.
std::uint8_t KeyAt(std::uint8_t seed, int k);
// What the radio sends so that the updater's transform (XOR key, swap nibbles) yields plain.
std::uint8_t EncodeForUpdater(std::uint8_t plain, std::uint8_t key);
// The plain byte behind a data byte of a write command.
std::uint8_t DecodeFromUpdater(std::uint8_t wire, std::uint8_t key);

std::uint32_t BigEndian32(const std::uint8_t* p);

enum class WriteCheck { Ok, BadAddress, BadSum1, BadSum2 };
// Checks a complete write command and decodes its data into plain (1024 bytes).
WriteCheck CheckWriteCommand(const std::uint8_t* command, std::uint8_t seed, std::uint8_t* plain);

// Status frames as the radio sends them unprompted.
std::vector<std::uint8_t> StatusFrame(std::uint8_t type, int payloadLength, std::uint8_t fill);

} // namespace radio
