#include "core/record/RecordFile.h"
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
#ifndef _WIN32
QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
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
#endif
} // namespace

QString NotAFileReason(const QString& path, bool devicesAllowed)
{
#ifdef _WIN32
    (void)devicesAllowed;
    return QFileInfo(path).isDir() ? QStringLiteral("is a directory") : QString();
#else
    struct stat st;
    if (::stat(Native(path).constData(), &st) != 0)
        return QString();
    return KindReason(st.st_mode, devicesAllowed);
#endif
}

TRecordFile::~TRecordFile()
{
    Close();
}

void TRecordFile::Close()
{
    if (fd >= 0 && owned) {
#ifdef _WIN32
        _close(fd);
#else
        ::close(fd);
#endif
    }
    fd = -1;
    owned = false;
}

bool TRecordFile::Open(const QString& filePath, QString* why)
{
    Close();
    path = filePath;
    reopened = 0;
    return OpenDescriptor(why);
}

void TRecordFile::Adopt(int descriptor)
{
    Close();
    fd = descriptor;
    owned = false;
    path.clear();
}

bool TRecordFile::OpenDescriptor(QString* why)
{
    const QString reason = NotAFileReason(path, true);
    if (!reason.isEmpty()) {
        lastError = EINVAL;
        if (why)
            *why = reason;
        return false;
    }
#ifdef _WIN32
    const int opened = _wopen(reinterpret_cast<const wchar_t*>(path.utf16()), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY,
                              _S_IREAD | _S_IWRITE);
    if (opened < 0) {
        lastError = errno;
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
#else
    // Without blocking: a FIFO that slipped in after the look above must not hold the program.
    // Readable too, to look at the last byte before each line.
    const int opened = ::open(Native(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (opened < 0) {
        lastError = errno;
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st;
    const QString kind = ::fstat(opened, &st) == 0 ? KindReason(st.st_mode, true) : QString();
    if (!kind.isEmpty()) {
        ::close(opened);
        lastError = EINVAL;
        if (why)
            *why = kind;
        return false;
    }
    ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
#endif
    fd = opened;
    owned = true;
    return true;
}

bool TRecordFile::FollowRotation()
{
#ifndef _WIN32
    if (!owned)
        return true;
    struct stat open, atPath;
    if (::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode))
        return true;
    if (::stat(Native(path).constData(), &atPath) == 0 && atPath.st_dev == open.st_dev && atPath.st_ino == open.st_ino)
        return true;
    // Renamed away or removed: what was written there is the rotated file's, the rest goes to
    // the file that the path names now (created when nothing has taken its place yet).
    if (::fsync(fd) != 0 && errno != EINVAL) {
        lastError = errno;
        return false;
    }
    const int old = fd;
    fd = -1;
    if (!OpenDescriptor(nullptr)) {
        fd = old;
        return false;
    }
    ::close(old);
    ++reopened;
#endif
    return true;
}

bool TRecordFile::WriteWhole(const std::string& bytes)
{
#ifdef _WIN32
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int n = _write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
        if (n <= 0) {
            lastError = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
#else
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool appending = (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
    std::string out;
    // A line that another writer left broken (its disk was full) ends here, not glued to ours.
    char last = '\n';
    if (regular && appending && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        out = "\n";
    out += bytes;

    ssize_t n;
    do
        n = ::write(fd, out.data(), out.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(out.size()))
        return true;
    if (n < 0) {
        lastError = errno;
        return false;
    }
    if (!regular) {
        // A pipe or a terminal takes a long line in pieces.
        std::size_t done = static_cast<std::size_t>(n);
        while (done < out.size()) {
            const ssize_t m = ::write(fd, out.data() + done, out.size() - done);
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0) {
                lastError = m < 0 ? errno : EIO;
                return false;
            }
            done += static_cast<std::size_t>(m);
        }
        return true;
    }
    // Cut short: the disk is full (or the file at its size limit). Take back what went out, as
    // long as nothing has been written behind it; otherwise the next line starts on a line of its
    // own, by the look at the last byte above.
    lastError = ENOSPC;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= n && ::fstat(fd, &st) == 0 && st.st_size == end) {
        if (::ftruncate(fd, end - n) == 0 && !appending)
            ::lseek(fd, end - n, SEEK_SET);
    }
    return false;
#endif
}

bool TRecordFile::AppendLine(const std::string& text)
{
    if (fd < 0) {
        lastError = EBADF;
        return false;
    }
    if (!FollowRotation())
        return false;
    return WriteWhole(text + "\n");
}

bool TRecordFile::Sync()
{
    if (fd < 0) {
        lastError = EBADF;
        return false;
    }
#ifdef _WIN32
    if (_commit(fd) != 0 && errno != EBADF && errno != EINVAL) {
        lastError = errno;
        return false;
    }
#else
    // A pipe, a terminal or /dev/null has nothing to sync.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        lastError = errno;
        return false;
    }
#endif
    return true;
}
