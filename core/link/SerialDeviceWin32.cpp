// The serial device through the Win32 communications API, for a Qt without SerialPort. Every
// transfer is overlapped and completed from the event loop, so a wait that runs its own loop keeps
// receiving. Reading waits for a received character (WaitCommEvent), then reads just the bytes that
// the driver holds: the same as Qt SerialPort does, and the only way that Wine 8 completes (it never
// completes an overlapped read that has to wait for a byte). Where the driver cannot wait at all,
// the port is looked at every few milliseconds instead.
#include "core/link/SerialDevice.h"
#include "core/link/Win32PortRules.h"
#include <QElapsedTimer>
#include <QByteArray>
#include <QTimer>
#include <QWinEventNotifier>
#include <windows.h>
#include <vector>

namespace {

QString SystemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = n ? QString::fromWCharArray(text, int(n)).trimmed()
                        : QStringLiteral("system error %1").arg(code);
    if (text)
        LocalFree(text);
    return message;
}

// The errors a driver gives once its device has gone (a USB adapter pulled out).
TSerialError Classify(DWORD code, TSerialError passing)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return TSerialError::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_OPERATION_ABORTED:
        return TSerialError::DeviceGone;
    default:
        return passing;
    }
}

// What the system may write into while a transfer runs: the overlapped blocks, their events and
// the buffers. One per opening, on the heap, so that a close whose transfers will not end can
// leave them to the system rather than free or reuse them.
struct TOpening {
    OVERLAPPED waitIo{};
    OVERLAPPED readIo{};
    OVERLAPPED writeIo{};
    DWORD events = 0; // filled in by the system when the wait ends
    char chunk[4096];
    QByteArray sending; // handed to the system, which owns it until the write has ended

    TOpening()
    {
        waitIo.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        readIo.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        writeIo.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~TOpening()
    {
        CloseHandle(waitIo.hEvent);
        CloseHandle(readIo.hEvent);
        CloseHandle(writeIo.hEvent);
    }
};

// How long a close waits for cancelled transfers to end before it leaves their memory behind.
constexpr int CloseLimitMs = 500;

class TWin32SerialDevice final : public TSerialDevice {
public:
    explicit TWin32SerialDevice(QObject* parent) : TSerialDevice(parent) {}
    ~TWin32SerialDevice() override { Close(); }

    bool Open(const QString& device, int baudRate, QString* why) override
    {
        Close();
        // The device namespace reaches COM10 and above too.
        const QString path = device.startsWith(QLatin1String("\\\\.\\")) ? device : QStringLiteral("\\\\.\\") + device;
        handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            *why = SystemMessage(GetLastError());
            return false;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        bool settled = GetCommState(handle, &dcb);
        if (settled) {
            dcb.BaudRate = DWORD(baudRate);
            dcb.ByteSize = 8;
            dcb.Parity = NOPARITY;
            dcb.StopBits = ONESTOPBIT;
            dcb.fBinary = TRUE;
            dcb.fParity = FALSE;
            dcb.fOutxCtsFlow = FALSE;
            dcb.fOutxDsrFlow = FALSE;
            dcb.fDtrControl = DTR_CONTROL_ENABLE;
            dcb.fDsrSensitivity = FALSE;
            dcb.fOutX = FALSE;
            dcb.fInX = FALSE;
            dcb.fErrorChar = FALSE;
            dcb.fNull = FALSE;
            dcb.fRtsControl = RTS_CONTROL_ENABLE;
            dcb.fAbortOnError = FALSE;
            // Inherited ones may be equal, and SetCommState refuses that even with no flow control.
            dcb.XonChar = 0x11;
            dcb.XoffChar = 0x13;
            settled = SetCommState(handle, &dcb);
        }
        // A read returns at once with what has arrived; writes never time out.
        COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
        settled = settled && SetCommTimeouts(handle, &timeouts) && SetCommMask(handle, EV_RXCHAR);
        if (!settled) {
            *why = SystemMessage(GetLastError());
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
            return false;
        }
        io = new TOpening;
        strategy = TReceiveStrategy();
        waitDone = new QWinEventNotifier(io->waitIo.hEvent, this);
        readDone = new QWinEventNotifier(io->readIo.hEvent, this);
        writeDone = new QWinEventNotifier(io->writeIo.hEvent, this);
        connect(waitDone, &QWinEventNotifier::activated, this, &TWin32SerialDevice::WaitCompleted);
        connect(readDone, &QWinEventNotifier::activated, this, &TWin32SerialDevice::ReadCompleted);
        connect(writeDone, &QWinEventNotifier::activated, this, &TWin32SerialDevice::WriteCompleted);
        Drain(); // what came before the opening, then the first wait
        return true;
    }

    void Close() override
    {
        if (handle == INVALID_HANDLE_VALUE)
            return;
        delete poll;
        poll = nullptr;
        delete waitDone;
        delete readDone;
        delete writeDone;
        waitDone = readDone = writeDone = nullptr;
        // The system owns the memory of pending transfers until they have ended. CancelIoEx reaches
        // them whichever thread began them; a driver that still does not end them within the limit
        // keeps that memory for good, and the window never freezes on it.
        std::vector<OVERLAPPED*> pending;
        if (waiting)
            pending.push_back(&io->waitIo);
        if (reading)
            pending.push_back(&io->readIo);
        if (writing)
            pending.push_back(&io->writeIo);
        QElapsedTimer clock;
        clock.start();
        const bool ended = EndTransfers(
            int(pending.size()), [this] { CancelIoEx(handle, nullptr); },
            [&pending](int i, int ms) { return TransferEnded(pending[size_t(i)], ms); },
            [&clock] { return clock.elapsed(); }, CloseLimitMs);
        PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        if (ended)
            delete io;
        else
            qWarning("serial port: a transfer did not end when the port was closed; its memory is left to the system");
        io = nullptr;
        waiting = reading = writing = readyReadPosted = false;
        received.clear();
        queued.clear();
        ++generation;
    }

    bool IsOpen() const override { return handle != INVALID_HANDLE_VALUE; }

    qint64 Read(char* buffer, qint64 n) override
    {
        const qint64 taken = qMin<qint64>(n, received.size());
        memcpy(buffer, received.constData(), size_t(taken));
        received.remove(0, taken);
        return taken;
    }

    qint64 Write(const char* buffer, qint64 n) override
    {
        if (!IsOpen())
            return -1;
        queued.append(buffer, n);
        if (!writing)
            StartWrite();
        return n;
    }

    qint64 BytesAvailable() const override { return received.size(); }

    void ClearError() override
    {
        if (!IsOpen())
            return;
        DWORD errors = 0;
        ClearCommError(handle, &errors, nullptr);
        if (!reading && !waiting)
            Drain();
        if (!writing && !queued.isEmpty())
            StartWrite();
    }

private:
    static bool TransferEnded(OVERLAPPED* transfer, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        // The event alone can come before the result (Wine): the result is what counts.
        while (!HasOverlappedIoCompleted(transfer) && clock.elapsed() < ms)
            WaitForSingleObject(transfer->hEvent, DWORD(qMin<qint64>(10, ms - clock.elapsed())));
        return HasOverlappedIoCompleted(transfer);
    }

    // Takes a transfer's result once it has one: false for a notice with nothing to take (no
    // transfer of that kind under way, or its result not here yet, looked at again shortly).
    bool Ended(bool& busy, OVERLAPPED& transfer, void (TWin32SerialDevice::*completed)(), DWORD* n, DWORD* code)
    {
        if (!busy) {
            ResetEvent(transfer.hEvent);
            return false;
        }
        const bool ok = GetOverlappedResult(handle, &transfer, n, FALSE);
        *code = ok ? 0 : GetLastError();
        if (!ok && *code == 0)
            *code = ERROR_GEN_FAILURE; // so that 0 always means success
        if (*code == ERROR_IO_INCOMPLETE) {
            Recheck(transfer.hEvent, completed);
            return false;
        }
        busy = false;
        ResetEvent(transfer.hEvent);
        return true;
    }

    // Waits for the next received character; bytes already there are read at once.
    void ArmWait()
    {
        if (waiting)
            return;
        ResetEvent(io->waitIo.hEvent);
        io->events = 0;
        if (!WaitCommEvent(handle, &io->events, &io->waitIo) && GetLastError() != ERROR_IO_PENDING) {
            const DWORD code = GetLastError();
            ResetEvent(io->waitIo.hEvent); // or the notifier would fire without end
            if (strategy.WaitRefused(Answers()) == TReceiveStrategy::TAction::Poll)
                StartPolling();
            else
                Fail(code, TSerialError::Read);
            return;
        }
        // No ClearCommError while it runs: Wine cancels the wait then. A byte that came since the
        // last look ends the wait at once (the driver keeps the event until a wait takes it).
        waiting = true;
        waitArmed.start();
    }

    // The bytes the driver holds, or false when the port does not answer (then *code says why).
    bool Look(DWORD* count, DWORD* code)
    {
        COMSTAT stat{};
        DWORD errors = 0;
        if (!ClearCommError(handle, &errors, &stat)) {
            *code = GetLastError();
            return false;
        }
        *count = stat.cbInQue;
        return true;
    }

    bool Answers()
    {
        DWORD count = 0, code = 0;
        return Look(&count, &code);
    }

    void StartPolling()
    {
        if (!poll) {
            poll = new QTimer(this);
            poll->setInterval(5);
            connect(poll, &QTimer::timeout, this, [this] {
                if (!reading)
                    Drain();
            });
        }
        poll->start();
    }

    // Reads while the driver holds bytes, then waits (or looks again) for the next one.
    void Drain()
    {
        if (reading)
            return;
        DWORD count = 0, code = 0;
        const bool answers = Look(&count, &code);
        switch (strategy.Looked(answers, count > 0)) {
        case TReceiveStrategy::TAction::Read:
            return StartRead(count);
        case TReceiveStrategy::TAction::Wait:
            return ArmWait();
        case TReceiveStrategy::TAction::Poll:
            return StartPolling();
        case TReceiveStrategy::TAction::Fail:
            if (poll)
                poll->stop();
            return Fail(code, TSerialError::Read);
        }
    }

    void WaitCompleted()
    {
        DWORD n = 0, code = 0;
        if (!Ended(waiting, io->waitIo, &TWin32SerialDevice::WaitCompleted, &n, &code))
            return;
        if (code == ERROR_OPERATION_ABORTED) {
            DWORD count = 0, lookCode = 0;
            const bool answers = Look(&count, &lookCode);
            switch (strategy.WaitAborted(answers, int(waitArmed.elapsed()), count > 0)) {
            case TReceiveStrategy::TAction::Read:
            case TReceiveStrategy::TAction::Wait:
                return Drain();
            case TReceiveStrategy::TAction::Poll:
                return StartPolling();
            case TReceiveStrategy::TAction::Fail:
                return Fail(code, TSerialError::Read);
            }
        }
        if (code != 0) {
            Fail(code, TSerialError::Read);
            return;
        }
        strategy.WaitEnded();
        Drain();
    }

    // Reads no more than the driver holds, so that the read ends at once.
    void StartRead(DWORD count)
    {
        const DWORD n = qMin<DWORD>(count, sizeof io->chunk);
        ResetEvent(io->readIo.hEvent);
        if (ReadFile(handle, io->chunk, qMax<DWORD>(n, 1), nullptr, &io->readIo) || GetLastError() == ERROR_IO_PENDING) {
            reading = true;
            return;
        }
        const DWORD code = GetLastError();
        reading = false;
        ResetEvent(io->readIo.hEvent);
        Fail(code, TSerialError::Read);
    }

    void ReadCompleted()
    {
        DWORD n = 0, code = 0;
        if (!Ended(reading, io->readIo, &TWin32SerialDevice::ReadCompleted, &n, &code))
            return;
        if (code != 0) {
            Fail(code, TSerialError::Read);
            return;
        }
        if (n > 0) {
            received.append(io->chunk, qsizetype(n));
            PostReadyRead();
        }
        Drain();
    }

    void StartWrite()
    {
        io->sending = queued;
        queued.clear();
        ResetEvent(io->writeIo.hEvent);
        if (WriteFile(handle, io->sending.constData(), DWORD(io->sending.size()), nullptr, &io->writeIo) ||
            GetLastError() == ERROR_IO_PENDING) {
            writing = true;
            return;
        }
        const DWORD code = GetLastError();
        writing = false;
        ResetEvent(io->writeIo.hEvent);
        io->sending.clear(); // nothing of it goes again: see UnsentAfterWrite
        Fail(code, TSerialError::Write);
    }

    void WriteCompleted()
    {
        DWORD n = 0, code = 0;
        if (!Ended(writing, io->writeIo, &TWin32SerialDevice::WriteCompleted, &n, &code))
            return;
        const QByteArray unsent = UnsentAfterWrite(io->sending, qint64(n), code != 0);
        io->sending.clear();
        if (code != 0) {
            // What was queued behind the failed write belongs to the same block.
            queued.clear();
            PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
            Fail(code, TSerialError::Write);
            return;
        }
        queued.prepend(unsent);
        if (!queued.isEmpty())
            StartWrite();
    }

    // The event can be set before the transfer's result is (Wine hands the result to this thread a
    // little later): look again shortly. An event not set is a transfer still under way.
    void Recheck(HANDLE event, void (TWin32SerialDevice::*completed)())
    {
        if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0)
            return;
        const unsigned openedAs = generation;
        QTimer::singleShot(1, this, [this, openedAs, completed] {
            if (openedAs == generation)
                (this->*completed)();
        });
    }

    // Handlers of ReadyRead may run a wait with its own event loop: tell them from the event loop,
    // so that the notifier that called us is armed again first.
    void PostReadyRead()
    {
        if (readyReadPosted)
            return;
        readyReadPosted = true;
        const unsigned openedAs = generation;
        QTimer::singleShot(0, this, [this, openedAs] {
            if (openedAs != generation)
                return;
            readyReadPosted = false;
            if (!received.isEmpty())
                emit ReadyRead();
        });
    }

    void Fail(DWORD code, TSerialError passing)
    {
        const TSerialError error = Classify(code, passing);
        const unsigned openedAs = generation;
        QTimer::singleShot(0, this, [this, openedAs, error] {
            if (openedAs == generation)
                emit ErrorOccurred(error);
        });
    }

    HANDLE handle = INVALID_HANDLE_VALUE;
    TOpening* io = nullptr;
    TReceiveStrategy strategy;
    QElapsedTimer waitArmed;
    QWinEventNotifier* waitDone = nullptr;
    QTimer* poll = nullptr; // only where the driver cannot wait for a character
    QWinEventNotifier* readDone = nullptr;
    QWinEventNotifier* writeDone = nullptr;
    bool waiting = false;
    bool reading = false;
    bool writing = false;
    bool readyReadPosted = false;
    unsigned generation = 0; // counts closings, so that news from an earlier opening is dropped
    QByteArray received;
    QByteArray queued;
};

} // namespace

TSerialDevice* NewSerialDevice(QObject* parent)
{
    return new TWin32SerialDevice(parent);
}
