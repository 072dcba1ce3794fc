/*
 * Builds the container that carries a scrambled firmware image behind an updater binary, and holds
 * the checks that decide whether the two may be joined. RefusalReason has to accept the pair
 * before MakeContainer runs, since MakeContainer checks neither size nor content and casts the
 * length to 32 bits.
 */
#include "tools/pack/PackContainer.h"
#include <algorithm>

namespace pack {

static const char Marker[] = {'H', 'T', 'R', 'S', 'W'};

std::vector<std::uint8_t> MakeContainer(const std::vector<std::uint8_t>& image, std::uint8_t key1, std::uint8_t key2)
{
    std::vector<std::uint8_t> out(Marker, Marker + 5);
    const auto length = static_cast<std::uint32_t>(image.size());
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), 4, 0);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Only the low byte of the sum is kept: with key1 0x12 and key2 0x34, i = 0x101 gives 0x01
        // ^ 0x12 = 0x13, then 0x47. XOR with the same key restores the byte.
        const auto key = static_cast<std::uint8_t>(((i & 0xFF) ^ key1) + key2);
        out.push_back(image[i] ^ key);
    }
    return out;
}

long FindMarker(const std::vector<std::uint8_t>& bytes)
{
    const auto at = std::search(bytes.begin(), bytes.end(), Marker, Marker + 5);
    return at == bytes.end() ? -1 : static_cast<long>(at - bytes.begin());
}

std::string RefusalReason(const std::vector<std::uint8_t>& updater, const std::vector<std::uint8_t>& image)
{
    if (image.size() > MaxImage)
        return "the firmware is " + std::to_string(image.size()) + " bytes; at most " + std::to_string(MaxImage) + " fit";
    // The updater leaves out every block of only 0xFF (erased flash): such an image writes nothing.
    if (std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0xFF; }))
        return image.empty() ? "the firmware is empty: there is nothing to write"
                             : "every byte of the firmware is 0xFF (erased flash), and no block of only 0xFF is ever "
                               "sent: there is nothing to write";
    const long marker = FindMarker(updater);
    if (marker >= 0)
        return "the updater already holds a container marker at offset " + std::to_string(marker) +
               "; a new container behind it would never be found (pack a clean updater)";
    // 13 is the header MakeContainer writes before the image: marker 5, length 4, reserved 4.
    const std::size_t total = updater.size() + 13 + image.size();
    if (total > MaxProgram)
        return "the packed updater would be " + std::to_string(total) + " bytes; the updater reads only the first " +
               std::to_string(MaxProgram) + " of its file";
    return std::string();
}

std::string ImageVersion(const std::vector<std::uint8_t>& image, bool* wellFormed)
{
    *wellFormed = image.size() >= 29 && image[22] == 6;
    if (image.size() < 23)
        return std::string();
    // The early return keeps image.size() - 23 from wrapping below zero. A count of 200 in a
    // 25-byte image yields min(200, 6, 2) = 2 characters.
    const std::size_t n = std::min<std::size_t>({image[22], 6, image.size() - 23});
    return std::string(image.begin() + 23, image.begin() + 23 + static_cast<long>(n));
}

} // namespace pack
