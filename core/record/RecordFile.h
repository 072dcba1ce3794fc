// The shop's record: JSON lines appended to a file that several programs may share and that
// logrotate may move away or truncate. Each line goes out in one write, so lines of different
// writers never mix; a write that the disk cuts short is taken back, or the next line starts on a
// line of its own, so that no line is ever glued to a broken one.
#pragma once
#include <QString>
#include <string>

// Why a path cannot serve as a file to read or append to without blocking or failing later: "is a
// directory", "is a FIFO (named pipe)", ... ; empty for a regular file, a missing one, and (when
// devicesAllowed) a character device such as /dev/null.
QString NotAFileReason(const QString& path, bool devicesAllowed);

class TRecordFile {
public:
    TRecordFile() = default;
    ~TRecordFile();
    TRecordFile(const TRecordFile&) = delete;
    TRecordFile& operator=(const TRecordFile&) = delete;

    // Opens the path for appending, creating it. Refuses, with the reason in *why, what would block
    // the program or cannot hold lines (a FIFO, a directory, a socket).
    bool Open(const QString& path, QString* why);
    // A descriptor already open (standard output): lines are written whole, never reopened.
    void Adopt(int descriptor);
    bool IsOpen() const { return fd >= 0; }
    void Close();

    // Appends text and a line end in one write. When the path no longer names the file that is
    // open (renamed away by a rotation, or removed), the file at the path is opened first.
    // False on a failed or short write; LastError() says why.
    bool AppendLine(const std::string& text);
    // Whatever was appended reaches the disk; false when the system says it did not.
    bool Sync();
    // The error number of the last failure (errno values).
    int LastError() const { return lastError; }
    // A rotation was followed: the file at the path was opened anew (counts since Open).
    int Reopened() const { return reopened; }
    QString Path() const { return path; }

private:
    bool OpenDescriptor(QString* why);
    bool FollowRotation();
    bool WriteWhole(const std::string& bytes);

    int fd = -1;
    bool owned = false; // opened here by path (the log), not adopted (standard output)
    QString path;
    int lastError = 0;
    int reopened = 0;
};
