/*
 * Opens a pseudo-terminal and plays its master end, while the program under test opens the slave
 * by its path. Reads collect in pending while QTest::qWait runs the event loop, and what
 * ReadExactly does not return stays there for the next read. If openpty fails, the path stays
 * empty and both descriptors stay -1, so writes and reads do nothing.
 */
#include "PtyPeer.h"
#include <QDeadlineTimer>
#include <QTest>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

TPtyPeer::TPtyPeer()
{
    char name[256] = {};
    if (::openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0)
        return;
    // Raw mode keeps the terminal from echoing or translating the bytes; the non-blocking master
    // lets Drain stop once nothing is waiting.
    termios tio{};
    ::tcgetattr(slaveFd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slaveFd, TCSANOW, &tio);
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    slavePath = QString::fromLocal8Bit(name);
}

TPtyPeer::~TPtyPeer()
{
    CloseMaster();
}

void TPtyPeer::CloseMaster()
{
    if (masterFd >= 0)
        ::close(masterFd);
    if (slaveFd >= 0)
        ::close(slaveFd);
    // With -1 in both, the destructor closes nothing a second time after an explicit CloseMaster.
    masterFd = slaveFd = -1;
}

void TPtyPeer::Write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size() && masterFd >= 0) {
        const ssize_t n = ::write(masterFd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0)
            done += n;
        else
            QTest::qWait(1);
    }
}

void TPtyPeer::Drain()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = masterFd >= 0 ? ::read(masterFd, buf, sizeof buf) : -1;
        if (n <= 0)
            return;
        pending.append(buf, n);
    }
}

QByteArray TPtyPeer::ReadFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QTest::qWait(5);
        Drain();
    }
    Drain();
    QByteArray out = pending;
    pending.clear();
    return out;
}

QByteArray TPtyPeer::ReadExactly(int n, int ms)
{
    QDeadlineTimer deadline(ms);
    Drain();
    while (pending.size() < n && !deadline.hasExpired()) {
        QTest::qWait(2);
        Drain();
    }
    QByteArray out = pending.left(n);
    pending.remove(0, out.size());
    return out;
}
