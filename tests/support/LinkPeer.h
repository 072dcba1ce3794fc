// The far end of the link, read and written directly by a test: the radio's end of the line
// (a pseudo-terminal, or the second port of a null-modem pair on Windows).
#pragma once
#include <QByteArray>
#include <QString>

class TRadioLine;

class TLinkPeer {
public:
    // Windows: which null-modem pair (0: COM1's); Linux: a pseudo-terminal of its own either way.
    explicit TLinkPeer(int pair = 0);
    ~TLinkPeer();
    // What the updater opens to reach this peer.
    QString SlavePath() const;
    void Write(const QByteArray& bytes);
    // Everything that arrived within the time, gathering while the event loop runs.
    QByteArray ReadFor(int ms);
    // Waits until n bytes have arrived (or the time is up) and returns them.
    QByteArray ReadExactly(int n, int ms = 3000);
    void CloseMaster();

private:
    QByteArray pending;
    TRadioLine* line;
    void Drain();
};
