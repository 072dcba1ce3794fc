/*
 * Carries out the header's calls with Win32 functions on a handle that travels as a plain integer.
 * Nothing is remembered between calls except what the system keeps with the handle, above all its
 * file pointer, which WriteAtEnd and CutBackTo each set before they rely on it. A failing system
 * call is turned into a code and words by LastError wherever the caller passed a place for the
 * error.
 */
#include "core/record/RecordFileSystem.h"
#include <QFileInfo>
#include <io.h>
#include <windows.h>

namespace recordfs {
namespace {
HANDLE Win(THandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// The system allocates the text, so it goes back through LocalFree, which accepts null when no
// text was found. Placeholders in the message are left alone because no arguments are passed for
// them. A code without a message still gives words, with its number.
TError ErrorOf(DWORD code)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString words = text ? QString::fromWCharArray(text).trimmed() : QString();
    LocalFree(text);
    if (words.isEmpty())
        words = QStringLiteral("system error %1").arg(code);
    return {int(code), words};
}

// Call it straight after the function that failed: a further system call may overwrite the
// thread's error code.
TError LastError()
{
    return ErrorOf(GetLastError());
}

// The same byte as on Linux, 2^62: a share's server maps the two onto one lock.
OVERLAPPED LockPlace()
{
    // The high half counts in units of 2^32, so 0x40000000 (2^30) there gives 2^62. TryLock and
    // Unlock both take the place from here, since an unlock must name exactly the range that was
    // locked.
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x40000000;
    return at;
}

bool FileId(HANDLE h, BY_HANDLE_FILE_INFORMATION* info)
{
    return GetFileInformationByHandle(h, info) != 0;
}
} // namespace

QString NotAFileReason(const QString& path, bool)
{
    return QFileInfo(path).isDir() ? QStringLiteral("is a directory") : QString();
}

THandle Open(const QString& path, TError* error)
{
    // Asked first so that a folder is reported as one; CreateFileW with these flags would only
    // refuse it with a less telling error.
    const QString reason = NotAFileReason(path, true);
    if (!reason.isEmpty()) {
        *error = {ERROR_DIRECTORY, reason};
        return NoHandle;
    }
    // Shared for renaming and deleting too: a person may move the record while it is open, and
    // the next line then goes to the file at the path.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = LastError();
        return NoHandle;
    }
    return reinterpret_cast<THandle>(h);
}

void Close(THandle handle)
{
    if (handle != NoHandle)
        CloseHandle(Win(handle));
}

bool IsRegular(THandle handle)
{
    return GetFileType(Win(handle)) == FILE_TYPE_DISK;
}

// Compares volume and file index, not names, so a new file under the old name counts as another
// one. What is not on a disk, or cannot be asked for its identity, counts as still in place.
bool SamePlace(THandle handle, const QString& path)
{
    BY_HANDLE_FILE_INFORMATION open{}, atPath{};
    if (!IsRegular(handle) || !FileId(Win(handle), &open))
        return true;
    // Deleted while open: Windows keeps the name until the last handle closes, but the file is gone.
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(Win(handle), FileStandardInfo, &standard, sizeof standard) && standard.DeletePending)
        return false;
    // Access 0 asks for attributes only, so another program's sharing mode does not get in the
    // way. Backup semantics let a folder that now has the name be opened and compared as well.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool same = FileId(h, &atPath) && atPath.dwVolumeSerialNumber == open.dwVolumeSerialNumber &&
                      atPath.nFileIndexHigh == open.nFileIndexHigh && atPath.nFileIndexLow == open.nFileIndexLow;
    CloseHandle(h);
    return same;
}

bool TryLock(THandle handle, bool* busy, TError* error)
{
    OVERLAPPED at = LockPlace();
    // Fails at once instead of waiting, so any retrying is up to the caller. *busy is set only on
    // failure.
    if (LockFileEx(Win(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return true;
    *error = LastError();
    *busy = error->Code == ERROR_LOCK_VIOLATION || error->Code == ERROR_IO_PENDING;
    return false;
}

void Unlock(THandle handle)
{
    OVERLAPPED at = LockPlace();
    UnlockFileEx(Win(handle), 0, 1, 0, &at);
}

bool Size(THandle handle, qint64* size, TError* error)
{
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(Win(handle), &s)) {
        *error = LastError();
        return false;
    }
    *size = s.QuadPart;
    return true;
}

bool ByteAt(THandle handle, qint64 offset, char* byte)
{
    // The offset goes in two halves: 5000000000 becomes OffsetHigh 1 and Offset 705032704. At or
    // past the file's end no byte comes back and the answer is false.
    OVERLAPPED at{};
    at.Offset = DWORD(quint64(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD got = 0;
    return ReadFile(Win(handle), byte, 1, &got, &at) && got == 1;
}

qint64 WriteAtEnd(THandle handle, const char* data, qint64 count, TError* error)
{
    // Under the record's lock nobody else writes between the move to the end and the write.
    LARGE_INTEGER none{};
    if (!SetFilePointerEx(Win(handle), none, nullptr, FILE_END)) {
        *error = LastError();
        return -1;
    }
    DWORD put = 0;
    if (!WriteFile(Win(handle), data, DWORD(count), &put, nullptr)) {
        *error = LastError();
        // A full disk may still have taken part of it: the caller takes that back.
        return put > 0 ? qint64(put) : -1;
    }
    return qint64(put);
}

bool CutBackTo(THandle handle, qint64 size)
{
    LARGE_INTEGER to{};
    // SetEndOfFile ends the file where the file pointer stands, so the move must come first.
    to.QuadPart = size;
    return SetFilePointerEx(Win(handle), to, nullptr, FILE_BEGIN) && SetEndOfFile(Win(handle));
}

bool Sync(THandle handle, TError* error)
{
    if (!IsRegular(handle))
        return true;
    if (!FlushFileBuffers(Win(handle))) {
        *error = LastError();
        return false;
    }
    return true;
}

bool WriteAll(THandle handle, const char* data, qint64 count, TError* error)
{
    qint64 done = 0;
    while (done < count) {
        DWORD put = 0;
        // A write that takes nothing counts as a failure, or the loop would never end.
        if (!WriteFile(Win(handle), data + done, DWORD(count - done), &put, nullptr) || put == 0) {
            *error = LastError();
            return false;
        }
        done += put;
    }
    return true;
}

THandle OfDescriptor(int descriptor)
{
    return THandle(_get_osfhandle(descriptor));
}

TError DiskFull()
{
    return ErrorOf(ERROR_DISK_FULL);
}

// The leading :: matters: without it the call would find this function again and recurse.
void Sleep(int ms)
{
    ::Sleep(DWORD(ms));
}
} // namespace recordfs
