#include "core/record/RecordFileSystem.h"
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace recordfs {
namespace {
QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

TError Errno(int code)
{
    return {code, QString::fromLocal8Bit(std::strerror(code))};
}

QString KindReason(mode_t mode, bool devicesAllowed)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return QStringLiteral("is a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("is a FIFO (named pipe)");
    if (S_ISSOCK(mode))
        return QStringLiteral("is a socket");
    if (S_ISCHR(mode) && devicesAllowed)
        return QString();
    return QStringLiteral("is a device, not a file");
}

// One byte at 2^62: past the end of any record file, within every system's and share's range.
constexpr off_t LockOffset = off_t(1) << 62;

struct flock LockOf(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = LockOffset;
    lock.l_len = 1;
    return lock;
}
} // namespace

QString NotAFileReason(const QString& path, bool devicesAllowed)
{
    struct stat st;
    if (::stat(Native(path).constData(), &st) != 0)
        return QString();
    return KindReason(st.st_mode, devicesAllowed);
}

THandle Open(const QString& path, TError* error)
{
    const QString reason = NotAFileReason(path, true);
    if (!reason.isEmpty()) {
        *error = {EINVAL, reason};
        return NoHandle;
    }
    // Without blocking: a FIFO that slipped in after the look above must not hold the program.
    // Readable too, to look at the last byte before each line.
    const int fd = ::open(Native(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        *error = Errno(errno);
        return NoHandle;
    }
    struct stat st;
    const QString kind = ::fstat(fd, &st) == 0 ? KindReason(st.st_mode, true) : QString();
    if (!kind.isEmpty()) {
        ::close(fd);
        *error = {EINVAL, kind};
        return NoHandle;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void Close(THandle handle)
{
    if (handle != NoHandle)
        ::close(int(handle));
}

bool IsRegular(THandle handle)
{
    struct stat st;
    return ::fstat(int(handle), &st) == 0 && S_ISREG(st.st_mode);
}

bool SamePlace(THandle handle, const QString& path)
{
    struct stat open, atPath;
    if (::fstat(int(handle), &open) != 0 || !S_ISREG(open.st_mode))
        return true;
    return ::stat(Native(path).constData(), &atPath) == 0 && atPath.st_dev == open.st_dev && atPath.st_ino == open.st_ino;
}

bool TryLock(THandle handle, bool* busy, TError* error)
{
    *busy = false;
    struct flock lock = LockOf(F_WRLCK);
    // An open file description's lock: the same in every thread, and across PCs on a share whose
    // server honours locks; a system without it gets the process's lock.
#ifdef F_OFD_SETLK
    if (::fcntl(int(handle), F_OFD_SETLK, &lock) == 0)
        return true;
    if (errno != EINVAL) {
        *busy = errno == EAGAIN || errno == EACCES;
        *error = Errno(errno);
        return false;
    }
    lock = LockOf(F_WRLCK);
#endif
    if (::fcntl(int(handle), F_SETLK, &lock) == 0)
        return true;
    *busy = errno == EAGAIN || errno == EACCES;
    *error = Errno(errno);
    return false;
}

void Unlock(THandle handle)
{
    struct flock lock = LockOf(F_UNLCK);
#ifdef F_OFD_SETLK
    if (::fcntl(int(handle), F_OFD_SETLK, &lock) == 0)
        return;
    lock = LockOf(F_UNLCK);
#endif
    ::fcntl(int(handle), F_SETLK, &lock);
}

bool Size(THandle handle, qint64* size, TError* error)
{
    struct stat st;
    if (::fstat(int(handle), &st) != 0) {
        *error = Errno(errno);
        return false;
    }
    *size = st.st_size;
    return true;
}

bool ByteAt(THandle handle, qint64 offset, char* byte)
{
    return ::pread(int(handle), byte, 1, off_t(offset)) == 1;
}

qint64 WriteAtEnd(THandle handle, const char* data, qint64 count, TError* error)
{
    // A descriptor without O_APPEND (standard output sent to a file with >) is moved to the end
    // first; under the record's lock nobody writes between the two.
    if ((::fcntl(int(handle), F_GETFL) & O_APPEND) == 0)
        ::lseek(int(handle), 0, SEEK_END);
    ssize_t n;
    do
        n = ::write(int(handle), data, size_t(count));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        *error = Errno(errno);
    return n;
}

bool CutBackTo(THandle handle, qint64 size)
{
    if (::ftruncate(int(handle), off_t(size)) != 0)
        return false;
    // Without O_APPEND the next write would go where this one ended, leaving a hole.
    if ((::fcntl(int(handle), F_GETFL) & O_APPEND) == 0)
        ::lseek(int(handle), off_t(size), SEEK_SET);
    return true;
}

bool WriteAll(THandle handle, const char* data, qint64 count, TError* error)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::write(int(handle), data + done, size_t(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? Errno(errno) : Errno(EIO);
            return false;
        }
        done += n;
    }
    return true;
}

THandle OfDescriptor(int descriptor)
{
    return descriptor;
}

bool Sync(THandle handle, TError* error)
{
    // A pipe, a terminal or /dev/null has nothing to sync.
    if (::fsync(int(handle)) != 0 && errno != EINVAL && errno != EROFS) {
        *error = Errno(errno);
        return false;
    }
    return true;
}

TError DiskFull()
{
    return Errno(ENOSPC);
}

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
} // namespace recordfs
