// The byte transform applied to firmware blocks and to the identification reply on the link.
#pragma once
#include <cstdint>

extern std::uint8_t LinkKey;
extern const std::uint8_t LinkSeed;

// XOR with LinkKey, swap the nibbles, then rotate LinkKey left by one bit.
std::uint8_t ScrambleLinkByte(std::uint8_t b);
