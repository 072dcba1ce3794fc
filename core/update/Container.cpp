/*
 * Reads the program file, or another one named by path, into FileBuffer and has SearchContainer
 * unscramble the payload into ImageBuffer. Both buffers are globals, so a result describes
 * ImageBuffer only until the next load. A file failure leaves as EInOutError before the image is
 * touched.
 */
#include "core/update/Container.h"
#include "core/settings/ProgramFile.h"
#include <cerrno>
#include <cstdio>
#ifndef _WIN32
#include "core/settings/RegularFile.h"
#include <unistd.h>
#endif

std::uint8_t FileBuffer[FileBufferSize] = {};
std::uint8_t ImageBuffer[ImageBufferSize] = {};

std::string IoErrorMessage(int code)
{
    switch (code) {
    case ENOENT: return "File not found";
    case ENAMETOOLONG: return "Invalid filename";
    case EMFILE:
    case ENFILE: return "Too many open files";
    case EACCES:
    case EPERM: return "File access denied";
    default: return "I/O error " + std::to_string(code);
    }
}

[[noreturn]] static void Fail(int code)
{
    throw EInOutError(code, IoErrorMessage(code));
}

TContainerResult LocateContainer()
{
    return LocateContainerIn(ProgramFilePath());
}

TContainerResult LocateContainerIn(const QString& path)
{
    // Cleared so that a stale code is not reported when a call fails without setting errno; such a
    // failure becomes EIO.
    errno = 0;
#ifdef _WIN32
    std::FILE* file = _wfopen(reinterpret_cast<const wchar_t*>(path.utf16()), L"rb");
#else
    const int fd = OpenRegularFileToRead(path);
    if (fd < 0)
        Fail(errno ? errno : EIO);
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
#endif
    if (!file)
        Fail(errno ? errno : EIO);
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        // Saved before fclose, which may change errno.
        const int code = errno ? errno : EIO;
        std::fclose(file);
        Fail(code);
    }
    const std::size_t got = std::fread(FileBuffer, 1, FileBufferSize, file);
    if (std::ferror(file)) {
        const int code = errno ? errno : EIO;
        std::fclose(file);
        Fail(code);
    }
    if (std::fclose(file) != 0)
        Fail(errno ? errno : EIO);
    // Only the bytes read are searched, however long the file is.
    return SearchContainer(FileBuffer, got, ImageBuffer);
}

std::string CarriedVersion(const TContainerResult& result)
{
    // With the count held to 6, at most bytes 23 to 28 are copied; a count of 0 gives an empty
    // string, not "None".
    if (!result.Found || result.Length < 0 || ImageBuffer[22] > 6)
        return "None";
    return std::string(reinterpret_cast<const char*>(ImageBuffer + 23), ImageBuffer[22]);
}
