// The shop's record: JSON lines appended to a file that several programs, and several PCs on a
// share, may append to at once, and that logrotate (or a person) may move away or truncate. Each
// line is written whole at the file's end under an exclusive lock on the file, then synced when
// asked, then the lock is let go; a line that a full disk cuts short is taken back, and a line
// that another writer left broken is ended before ours begins, so that no line is ever glued to a
// broken one.
#pragma once
#include "core/record/RecordFileSystem.h"
#include <QString>
#include <string>

// Why a path cannot serve as a file to read or append to without blocking or failing later: "is a
// directory", "is a FIFO (named pipe)", ... ; empty for a regular file, a missing one, and (when
// devicesAllowed) a character device such as /dev/null.
QString NotAFileReason(const QString& path, bool devicesAllowed);

class TRecordFile {
public:
    // How long a line waits for another program's lock before it fails as a full disk does.
    static constexpr int LockWaitMs = 2000;

    TRecordFile() = default;
    ~TRecordFile();
    TRecordFile(const TRecordFile&) = delete;
    TRecordFile& operator=(const TRecordFile&) = delete;

    // Opens the path for appending, creating it. Refuses, with the reason in *why, what would block
    // the program or cannot hold lines (a FIFO, a directory, a socket).
    bool Open(const QString& path, QString* why);
    // A descriptor already open (standard output): lines are written whole, never reopened.
    void Adopt(int descriptor);
    bool IsOpen() const { return handle != recordfs::NoHandle; }
    void Close();

    // Appends text and a line end, whole, at the file's end, synced when asked. When the path no
    // longer names the file that is open (renamed away by a rotation, or removed), the file at
    // the path is opened first. False on a failed or short write, a failed sync, or a lock held
    // elsewhere for LockWaitMs; ErrorText() says why.
    bool AppendLine(const std::string& text, bool sync = false);
    // Whatever was appended reaches the disk; false when the system says it did not.
    bool Sync();
    // Nonzero after a failure: the system's error number (errno, or the Windows error code).
    int LastError() const { return lastError.Code; }
    QString ErrorText() const { return lastError.Text; }
    // A rotation was followed: the file at the path was opened anew (counts since Open).
    int Reopened() const { return reopened; }
    QString Path() const { return path; }

private:
    bool OpenHandle(QString* why);
    bool FollowRotation();
    bool Lock(bool* unsupported);
    bool WriteLineAtEnd(const std::string& line, bool sync);

    recordfs::THandle handle = recordfs::NoHandle;
    bool owned = false; // opened here by path (the log), not adopted (standard output)
    QString path;
    recordfs::TError lastError;
    int reopened = 0;
};
