// Appending a firmware container to an updater binary.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pack {

constexpr std::size_t MaxImage = 262144;      // what the updater's image buffer holds
constexpr std::size_t MaxProgram = 4194305;   // what the updater reads of its own file

// The container: "HTRSW", the length (little-endian), four reserved zero bytes, the scrambled image.
std::vector<std::uint8_t> MakeContainer(const std::vector<std::uint8_t>& image, std::uint8_t key1, std::uint8_t key2);

// Where the marker first occurs in bytes, or -1.
long FindMarker(const std::vector<std::uint8_t>& bytes);

// Why an updater and an image cannot be packed, or an empty string when they can.
std::string RefusalReason(const std::vector<std::uint8_t>& updater, const std::vector<std::uint8_t>& image);

// The version text the image carries (count byte at offset 22), and whether its count is 6.
std::string ImageVersion(const std::vector<std::uint8_t>& image, bool* wellFormed);

} // namespace pack
