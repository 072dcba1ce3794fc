/*
 * Opens first and checks the type on the descriptor itself, so the file checked is the very one
 * the caller reads.
 */
#include "core/settings/RegularFile.h"
#ifndef _WIN32
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenRegularFileToRead(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        ::close(fd);
        // Set after close, which may overwrite errno.
        errno = code;
        return -1;
    }
    return fd;
}
#endif
