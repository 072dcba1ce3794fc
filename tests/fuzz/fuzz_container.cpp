// Any program file content: the search must stay inside the bytes given and the image buffer.
#include "core/update/ContainerSearch.h"
#include <cstdlib>
#include <cstring>
#include <vector>

static std::uint8_t Image[ImageBufferSize];

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > FileBufferSize)
        size = FileBufferSize;
    // An exact-size copy, so that any read past the end is caught.
    std::vector<std::uint8_t> file(data, data + size);
    const TContainerResult r = SearchContainer(file.data(), file.size(), Image);
    if (r.Found && r.Length > 0 && static_cast<std::size_t>(r.Length) > ImageBufferSize)
        std::abort();
    return 0;
}
