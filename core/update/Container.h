// The firmware container carried in the program's own file.
#pragma once
#include "core/update/ContainerSearch.h"
#include <QString>
#include <cstdint>
#include <stdexcept>
#include <string>

extern std::uint8_t FileBuffer[FileBufferSize];
extern std::uint8_t ImageBuffer[ImageBufferSize];

// A file error, with the message that the error box shows ("File not found", ...).
class EInOutError : public std::runtime_error {
public:
    EInOutError(int code, const std::string& message) : std::runtime_error(message), ErrorCode(code) {}
    int ErrorCode;
};

// The message for an operating-system error code of the file access.
std::string IoErrorMessage(int code);

// Reads the program file into FileBuffer and leaves the image in ImageBuffer.
// Throws EInOutError when the file cannot be opened, sized, read or closed.
TContainerResult LocateContainer();
// The same for another file that carries a container (tavro-flash --from). A path that is not a
// regular file (a directory, a FIFO that would block) fails with EISDIR or ENODEV.
TContainerResult LocateContainerIn(const QString& path);

// The version text that the image carries (count byte at offset 22), or "None" when there is
// no usable version: no container, or a count byte above 6.
std::string CarriedVersion(const TContainerResult& result);
