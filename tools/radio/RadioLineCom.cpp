#include "tools/radio/RadioLine.h"
#include <QTimer>
#include <windows.h>

TRadioLine::~TRadioLine()
{
    Close();
}

bool TRadioLine::Open(QString* error)
{
    const QStringList pair = qEnvironmentVariable("TAVRO_NULL_MODEM").split(QLatin1Char(','));
    if (pair.size() != 2) {
        if (error)
            *error = QStringLiteral("TAVRO_NULL_MODEM does not name a null-modem pair (COM1,COM2)");
        return false;
    }
    const QString path = QStringLiteral("\\\\.\\") + pair[1].trimmed();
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
    handle = h;
    updaterEnd = pair[0].trimmed();
    // Polled: the radio's side stays apart from the updater's way of waiting for bytes.
    poll = new QTimer(this);
    poll->setTimerType(Qt::PreciseTimer);
    connect(poll, &QTimer::timeout, this, [this] {
        COMSTAT stat{};
        DWORD errors = 0;
        if (handle && ClearCommError(static_cast<HANDLE>(handle), &errors, &stat) && stat.cbInQue > 0)
            emit Readable();
    });
    poll->start(2);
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
