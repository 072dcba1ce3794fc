#include "core/record/RecordFile.h"
#include <QElapsedTimer>
#include <cerrno>

QString NotAFileReason(const QString& path, bool devicesAllowed)
{
    return recordfs::NotAFileReason(path, devicesAllowed);
}

TRecordFile::~TRecordFile()
{
    Close();
}

void TRecordFile::Close()
{
    if (owned)
        recordfs::Close(handle);
    handle = recordfs::NoHandle;
    owned = false;
}

bool TRecordFile::Open(const QString& filePath, QString* why)
{
    Close();
    path = filePath;
    reopened = 0;
    return OpenHandle(why);
}

void TRecordFile::Adopt(int descriptor)
{
    Close();
    handle = recordfs::OfDescriptor(descriptor);
    owned = false;
    path.clear();
}

bool TRecordFile::OpenHandle(QString* why)
{
    const recordfs::THandle opened = recordfs::Open(path, &lastError);
    if (opened == recordfs::NoHandle) {
        if (why)
            *why = lastError.Text;
        return false;
    }
    handle = opened;
    owned = true;
    return true;
}

bool TRecordFile::FollowRotation()
{
    if (!owned || recordfs::SamePlace(handle, path))
        return true;
    // Renamed away or removed: what was written there is the rotated file's, the rest goes to
    // the file that the path names now (created when nothing has taken its place yet).
    recordfs::TError ignored;
    recordfs::Sync(handle, &ignored);
    const recordfs::THandle old = handle;
    handle = recordfs::NoHandle;
    if (!OpenHandle(nullptr)) {
        // A file deleted while open keeps its name on Windows until it is closed: let it go first.
        recordfs::Close(old);
        if (!OpenHandle(nullptr))
            return false;
        ++reopened;
        return true;
    }
    recordfs::Close(old);
    ++reopened;
    return true;
}

bool TRecordFile::Lock(bool* unsupported)
{
    // Polled: a lock that another program never lets go costs this record, never the program.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        bool busy = false;
        if (recordfs::TryLock(handle, &busy, &lastError))
            return true;
        if (!busy) {
            *unsupported = true;
            return false;
        }
        if (waited.elapsed() >= LockWaitMs) {
            lastError = {EAGAIN, QStringLiteral("another program has held the file locked for more than %1 s").arg(LockWaitMs / 1000)};
            return false;
        }
        recordfs::Sleep(10);
    }
}

bool TRecordFile::WriteLineAtEnd(const std::string& line, bool sync)
{
    qint64 size = 0;
    if (!recordfs::Size(handle, &size, &lastError))
        return false;
    // A line that another writer left broken (its disk was full) ends here, not glued to ours.
    std::string out;
    char last = '\n';
    if (size > 0 && recordfs::ByteAt(handle, size - 1, &last) && last != '\n')
        out = "\n";
    out += line;
    const qint64 n = recordfs::WriteAtEnd(handle, out.data(), qint64(out.size()), &lastError);
    if (n == qint64(out.size()))
        return !sync || recordfs::Sync(handle, &lastError);
    if (n >= 0)
        lastError = recordfs::DiskFull();
    // Cut short, or failed after taking part of it: take it all back. Nobody wrote behind it, as
    // everyone who writes holds the lock.
    qint64 now = 0;
    recordfs::TError ignored;
    if (recordfs::Size(handle, &now, &ignored) && now > size)
        recordfs::CutBackTo(handle, size);
    return false;
}

bool TRecordFile::AppendLine(const std::string& text, bool sync)
{
    // A rotation that found no file to open last time tries again.
    if (!IsOpen() && owned)
        OpenHandle(nullptr);
    if (!IsOpen()) {
        lastError = {EBADF, QStringLiteral("the file is not open")};
        return false;
    }
    if (!FollowRotation())
        return false;
    const std::string line = text + "\n";
    // A pipe, a terminal or /dev/null: nothing to lock, look at or take back.
    if (!recordfs::IsRegular(handle)) {
        if (!recordfs::WriteAll(handle, line.data(), qint64(line.size()), &lastError))
            return false;
        return !sync || recordfs::Sync(handle, &lastError);
    }
    bool unsupported = false;
    if (!Lock(&unsupported)) {
        // Standard output sent to a file that takes no locks (Wine gives a Unix file such a handle)
        // is this program's own: written as is rather than not at all.
        if (owned || !unsupported)
            return false;
        return WriteLineAtEnd(line, sync);
    }
    const bool written = WriteLineAtEnd(line, sync);
    recordfs::Unlock(handle);
    return written;
}

bool TRecordFile::Sync()
{
    if (!IsOpen()) {
        lastError = {EBADF, QStringLiteral("the file is not open")};
        return false;
    }
    return recordfs::Sync(handle, &lastError);
}
