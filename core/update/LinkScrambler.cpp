/*
 * Scrambles link bytes under a rolling key, so their order matters.
 */
#include "core/update/LinkScrambler.h"
#include "core/update/TavroConstants.h"

std::uint8_t LinkKey = 0;
const std::uint8_t LinkSeed = TavroLinkSeed;

std::uint8_t ScrambleLinkByte(std::uint8_t b)
{
    // With LinkKey 0x81, 0x12 gives 0x39 and leaves 0x03.
    const std::uint8_t x = b ^ LinkKey;
    LinkKey = static_cast<std::uint8_t>((LinkKey << 1) | (LinkKey >> 7));
    return static_cast<std::uint8_t>((x << 4) | (x >> 4));
}
