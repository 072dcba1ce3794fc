// The far end of a pseudo-terminal, read and written directly by a test.
#pragma once
#include <QByteArray>
#include <QString>

class TPtyPeer {
public:
    TPtyPeer();
    ~TPtyPeer();
    QString SlavePath() const { return slavePath; }
    void Write(const QByteArray& bytes);
    // Everything that arrived within the time, gathering while the event loop runs.
    QByteArray ReadFor(int ms);
    // Waits until n bytes have arrived (or the time is up) and returns them.
    QByteArray ReadExactly(int n, int ms = 3000);
    void CloseMaster();

private:
    QByteArray pending;
    int masterFd = -1;
    int slaveFd = -1;
    QString slavePath;
    void Drain();
};
