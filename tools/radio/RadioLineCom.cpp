#include "tools/radio/RadioLine.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <windows.h>

namespace {
// The pair as TAVRO_NULL_MODEM names it: the updater's port, then the radio's.
QStringList PairOf(int pair)
{
    const QStringList pairs = qEnvironmentVariable("TAVRO_NULL_MODEM").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QStringList ends = pairs.value(pair).split(QLatin1Char(','));
    for (QString& end : ends)
        end = end.trimmed();
    return ends.size() == 2 ? ends : QStringList();
}

// Asks whoever made the pairs to plug the pair in or pull it out ("plugged", "pulled"), and waits
// until it is done; true where nobody serves such requests (a pair that is always there).
bool SetPairState(const QString& updaterEnd, const char* state, QString* error)
{
    const QString control = qEnvironmentVariable("TAVRO_NULL_MODEM_CONTROL");
    if (control.isEmpty())
        return true;
    // "pair-COM1.want": a file may not be called COM1 on Windows, whatever follows the dot.
    const QString want = QDir(control).filePath(QStringLiteral("pair-") + updaterEnd + QStringLiteral(".want"));
    const QString done = QDir(control).filePath(QStringLiteral("pair-") + updaterEnd + QStringLiteral(".state"));
    QFile::remove(done);
    QFile request(want + QStringLiteral(".tmp"));
    if (!request.open(QIODevice::WriteOnly) || request.write(state) < 0) {
        if (error)
            *error = QStringLiteral("cannot ask for %1 %2 in %3: %4").arg(updaterEnd, QString::fromLatin1(state), control, request.errorString());
        return false;
    }
    request.close();
    QFile::remove(want);
    QFile::rename(want + QStringLiteral(".tmp"), want);
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        QFile f(done);
        if (f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == state)
            return true;
        QThread::msleep(20);
    }
    if (error)
        *error = QStringLiteral("the null-modem pair of %1 was not %2 within 15 s").arg(updaterEnd, QString::fromLatin1(state));
    return false;
}
} // namespace

TRadioLine::~TRadioLine()
{
    Close();
}

bool TRadioLine::Open(QString* error)
{
    const QStringList pair = PairOf(Pair);
    if (pair.isEmpty()) {
        if (error)
            *error = QStringLiteral("TAVRO_NULL_MODEM does not name null-modem pair %1 (COM1,COM5;COM2,COM6)").arg(Pair + 1);
        return false;
    }
    if (!SetPairState(pair[0], "plugged", error))
        return false;
    const QString path = QStringLiteral("\\\\.\\") + pair[1];
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error)
            *error = QStringLiteral("cannot open %1 (error %2)").arg(pair[1]).arg(GetLastError());
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    SetCommState(h, &dcb);
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0}; // a read returns at once with what is there
    SetCommTimeouts(h, &timeouts);
    // A pair outlives its users: what an earlier one left on the line is not this radio's.
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    handle = h;
    updaterEnd = pair[0];
    // Polled: the radio's side stays apart from the updater's way of waiting for bytes.
    poll = new QTimer(this);
    poll->setTimerType(Qt::PreciseTimer);
    connect(poll, &QTimer::timeout, this, [this] {
        COMSTAT stat{};
        DWORD errors = 0;
        if (handle && ClearCommError(static_cast<HANDLE>(handle), &errors, &stat) && stat.cbInQue > 0)
            emit Readable();
    });
    // Every 10 ms: often enough for a bootloader, and little enough that a test measuring the
    // updater's idle processor sees the updater's share.
    poll->start(10);
    return true;
}

void TRadioLine::Close()
{
    if (poll) {
        poll->stop();
        poll->deleteLater();
        poll = nullptr;
    }
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
}

void TRadioLine::Unplug()
{
    Close();
    const QStringList pair = PairOf(Pair);
    if (!pair.isEmpty())
        SetPairState(pair[0], "pulled", nullptr);
}

bool TRadioLine::IsOpen() const
{
    return handle != nullptr;
}

qint64 TRadioLine::Read(char* buffer, qint64 n)
{
    if (!handle)
        return -1;
    DWORD got = 0;
    return ReadFile(static_cast<HANDLE>(handle), buffer, DWORD(n), &got, nullptr) ? qint64(got) : 0;
}

qint64 TRadioLine::Write(const char* buffer, qint64 n)
{
    if (!handle)
        return -1;
    DWORD put = 0;
    return WriteFile(static_cast<HANDLE>(handle), buffer, DWORD(n), &put, nullptr) ? qint64(put) : 0;
}
