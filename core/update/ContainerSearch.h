// Finding the firmware container in the bytes of a program file and unscrambling its image.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr std::size_t FileBufferSize = 4194305;  // 4 MiB + 1
constexpr std::size_t ImageBufferSize = 262144;  // 256 KiB
constexpr std::size_t ContainerHeaderSize = 13;  // marker, length, reserved

struct TContainerResult {
    bool Found = false;
    std::int32_t Length = 0; // payload length L; may be negative, which callers must refuse
};

// The image-key byte for payload offset i.
std::uint8_t ImageKeyByte(std::uint32_t i);

// Searches data[0..size) for the first marker and fills image (ImageBufferSize bytes): 0xFF
// everywhere, the unscrambled payload from offset 0. A container whose header or payload does
// not lie within data, or whose length exceeds the image, is refused as not found: a radio must
// never be given part of a firmware.
TContainerResult SearchContainer(const std::uint8_t* data, std::size_t size, std::uint8_t* image);
