#include "tools/radio/RadioLine.h"
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

TRadioLine::~TRadioLine()
{
    Close();
}

bool TRadioLine::Open(QString* error)
{
    char name[256] = {};
    if (::openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0) {
        if (error)
            *error = QStringLiteral("openpty failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Raw, so that nothing is echoed or translated before the updater opens its end; and the
    // slave stays open here so that the master never sees a hang-up between the updater's runs.
    termios tio{};
    ::tcgetattr(slaveFd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    ::tcsetattr(slaveFd, TCSANOW, &tio);
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(slaveFd, F_SETFD, FD_CLOEXEC);
    updaterEnd = QString::fromLocal8Bit(name);
    notifier = new QSocketNotifier(masterFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TRadioLine::Readable);
    return true;
}

void TRadioLine::Close()
{
    if (notifier) {
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
    if (masterFd >= 0)
        ::close(masterFd);
    if (slaveFd >= 0)
        ::close(slaveFd);
    masterFd = slaveFd = -1;
}

void TRadioLine::Unplug()
{
    // The master closed: the slave that the updater has open hangs up.
    Close();
}

bool TRadioLine::IsOpen() const
{
    return masterFd >= 0;
}

qint64 TRadioLine::Read(char* buffer, qint64 n)
{
    if (masterFd < 0)
        return -1;
    for (;;) {
        const ssize_t got = ::read(masterFd, buffer, static_cast<size_t>(n));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return 0;
    }
}

qint64 TRadioLine::Write(const char* buffer, qint64 n)
{
    if (masterFd < 0)
        return -1;
    for (;;) {
        const ssize_t put = ::write(masterFd, buffer, static_cast<size_t>(n));
        if (put >= 0)
            return put;
        if (errno != EINTR)
            return 0;
    }
}
