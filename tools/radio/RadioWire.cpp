/*
 * Holds the byte-level rules of the radio's side: keys and scrambling, the check of a write
 * command and the layout of status frames. Nothing here keeps state; seed and buffers come from
 * the caller.
 */
#include "tools/radio/RadioWire.h"

namespace radio {

std::uint8_t KeyAt(std::uint8_t seed, int k)
{
    const int r = k % 8;
    return r == 0 ? seed : static_cast<std::uint8_t>((seed << r) | (seed >> (8 - r)));
}

static std::uint8_t SwapNibbles(std::uint8_t v)
{
    return static_cast<std::uint8_t>(((v & 0x0F) << 4) | ((v & 0xF0) >> 4));
}

// Plain 0x12 with key 0x0F goes out as 0x21 ^ 0x0F = 0x2E; XOR and swap on the other side give
// 0x21, then 0x12.
std::uint8_t EncodeForUpdater(std::uint8_t plain, std::uint8_t key)
{
    return SwapNibbles(plain) ^ key;
}

std::uint8_t DecodeFromUpdater(std::uint8_t wire, std::uint8_t key)
{
    return SwapNibbles(wire) ^ key;
}

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

WriteCheck CheckWriteCommand(const std::uint8_t* command, std::uint8_t seed, std::uint8_t* plain)
{
    const std::uint32_t address = BigEndian32(command + 1);
    // The last block accepted starts at 0x0005FC00, so 1024 bytes from an accepted address stay
    // within the flash.
    if (address < FlashBase || address - FlashBase >= FlashSize || (address - FlashBase) % BlockBytes != 0)
        return WriteCheck::BadAddress;
    unsigned sum = 0;
    for (int k = 0; k < BlockBytes; ++k) {
        plain[k] = DecodeFromUpdater(command[5 + k], KeyAt(seed, k));
        sum += plain[k];
    }
    // 1024 bytes of 0xFF add up to 0x3FC00: the first check byte is then 0x00, the second 0xA5.
    if (command[5 + BlockBytes] != (sum & 0xFF))
        return WriteCheck::BadSum1;
    if (command[6 + BlockBytes] != ((sum + 0xA5) & 0xFF))
        return WriteCheck::BadSum2;
    return WriteCheck::Ok;
}

std::vector<std::uint8_t> StatusFrame(std::uint8_t type, int payloadLength, std::uint8_t fill)
{
    std::vector<std::uint8_t> frame{0x02, 0x05, type};
    if (type == 0x01 || type == 0x02)
        frame.push_back(static_cast<std::uint8_t>(payloadLength));
    for (int i = 0; i < (payloadLength == 0 ? 256 : payloadLength); ++i)
        frame.push_back(static_cast<std::uint8_t>(fill + i));
    frame.push_back(0x03); // trailer
    return frame;
}

} // namespace radio
