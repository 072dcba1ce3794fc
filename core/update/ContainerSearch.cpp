#include "core/update/ContainerSearch.h"
#include "core/update/TavroConstants.h"
#include <cstring>
#include <string>

std::uint8_t ImageKeyByte(std::uint32_t i)
{
    return static_cast<std::uint8_t>(((i & 0xFFu) ^ TavroImageKey1) + TavroImageKey2);
}

// Formed at run time so that the marker never stands as one piece in the program's own file.
static std::string ContainerMarker()
{
    static const char tail[] = "TRSW";
    std::string marker(1, static_cast<char>(0x48));
    marker += tail;
    return marker;
}

static std::int32_t ReadLe32(const std::uint8_t* p)
{
    const std::uint32_t v = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                            (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
    return static_cast<std::int32_t>(v);
}

TContainerResult SearchContainer(const std::uint8_t* data, std::size_t size, std::uint8_t* image)
{
    TContainerResult result;
    std::memset(image, 0xFF, ImageBufferSize);
    if (size < 6)
        return result;

    const std::string marker = ContainerMarker();
    const std::size_t last = size - 6; // a marker starting in the last five bytes is not examined
    std::size_t p = 0;
    bool matched = false;
    // Jump from one candidate first byte to the next: a whole 4 MiB file is searched per load.
    while (p <= last) {
        const void* hit = std::memchr(data + p, marker[0], last - p + 1);
        if (!hit)
            break;
        p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (std::memcmp(data + p, marker.data(), marker.size()) == 0) {
            matched = true;
            break;
        }
        ++p;
    }
    if (!matched)
        return result;

    if (size - p < ContainerHeaderSize)
        return result;
    const std::int32_t length = ReadLe32(data + p + 5);
    (void)ReadLe32(data + p + 9); // reserved
    if (length > 0) {
        const std::size_t n = static_cast<std::size_t>(length);
        if (n > ImageBufferSize || n > size - p - ContainerHeaderSize)
            return result;
        const std::uint8_t* payload = data + p + ContainerHeaderSize;
        for (std::size_t i = 0; i < n; ++i)
            image[i] = payload[i] ^ ImageKeyByte(static_cast<std::uint32_t>(i));
    }
    result.Found = true;
    result.Length = length;
    return result;
}
