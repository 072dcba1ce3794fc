// What the record writer asks of the system, one small call each, so that the rule it follows (lock,
// look at the last byte, write the whole line at the end, take back what a full disk cut short,
// sync, let go) is one piece of code on Linux and on Windows.
#pragma once
#include <QString>
#include <QtGlobal>
#include <cstdint>

namespace recordfs {
using THandle = std::intptr_t;
constexpr THandle NoHandle = -1;

// An error as the system gave it, in words too.
struct TError {
    int Code = 0;
    QString Text;
};

// Why the path cannot take lines without blocking the program or failing later ("is a directory",
// "is a FIFO (named pipe)"); empty for a regular file, a missing one, and (when devicesAllowed) a
// character device such as /dev/null.
QString NotAFileReason(const QString& path, bool devicesAllowed);

// Opens the path to append to, creating it; never blocks on what is no file. On Windows it is
// shared for reading, writing, renaming and deleting, so that a person may move it meanwhile.
THandle Open(const QString& path, TError* error);
void Close(THandle handle);
// A regular file (not /dev/null, not a terminal): it can be locked, looked at and cut back.
bool IsRegular(THandle handle);
// The path names the same file that the handle has open (not renamed away, removed or replaced).
bool SamePlace(THandle handle, const QString& path);

// The record's lock: exclusive, on one byte far past any end, so that it never stands in a reader's
// way; the same byte on both systems, so that a share's server keeps Windows and Linux writers apart.
// False when it is held elsewhere (busy) or cannot be taken (error).
bool TryLock(THandle handle, bool* busy, TError* error);
void Unlock(THandle handle);

bool Size(THandle handle, qint64* size, TError* error);
bool ByteAt(THandle handle, qint64 offset, char* byte);
// Writes at the file's end, as much as the system takes in one go: the count, or -1 with the error.
qint64 WriteAtEnd(THandle handle, const char* data, qint64 count, TError* error);
bool CutBackTo(THandle handle, qint64 size);
// What was written reaches the disk; a pipe, a terminal or a device has nothing to sync.
bool Sync(THandle handle, TError* error);

// What is no regular file (a pipe, a terminal): everything written, a pipe taking a long line in
// pieces.
bool WriteAll(THandle handle, const char* data, qint64 count, TError* error);
// The handle of a descriptor that the program was given (standard output); not to be closed.
THandle OfDescriptor(int descriptor);
void Sleep(int ms);
// The system's own words for a full disk: what a write cut short means.
TError DiskFull();
} // namespace recordfs
