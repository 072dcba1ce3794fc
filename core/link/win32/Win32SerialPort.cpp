// The serial device through the Win32 communications API, every call through the driver seam. Every
// transfer is overlapped and completed from the event loop, so a wait that runs its own loop keeps
// receiving. Reading waits for a received character (WaitCommEvent), then reads just the bytes that
// the driver holds: the same as Qt SerialPort does, and the only way that Wine 8 completes (it never
// completes an overlapped read that has to wait for a byte). Where the driver cannot wait at all,
// the port is looked at every few milliseconds instead. Nothing that a driver may hold (an opening,
// a close, a purge) runs on the caller's thread unless the caller asked for it: those run on the
// port's own worker (Win32PortWorkers).
#include "core/link/win32/Win32SerialPort.h"
#include "core/link/PortNames.h"
#include "core/link/win32/Win32PortRules.h"
#include "core/link/win32/Win32PortWorkers.h"
#include <QElapsedTimer>
#include <QByteArray>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The errors a driver gives once its device has gone (a USB adapter pulled out).
TSerialError Classify(std::uint32_t code, TSerialError passing)
{
    switch (code) {
    case win32::FileNotFound:
    case win32::PathNotFound:
        return TSerialError::NotFound;
    case win32::AccessDenied:
    case win32::BadCommand:
    case win32::DeviceRemoved:
    case win32::DeviceNotConnected:
    case win32::GenFailure:
    case win32::InvalidHandle:
    case win32::OperationAborted:
    case win32::NotReady:
    case win32::DevNotExist:
    case win32::NoSuchDevice:
    case win32::IoDevice:
        return TSerialError::DeviceGone;
    default:
        return passing;
    }
}

// What the system may write into while a transfer runs: the overlapped blocks, their events and the
// buffers. One per opening, on the heap, so that a close whose transfers will not end can leave
// them to the system rather than free or reuse them.
struct TOpening {
    explicit TOpening(std::shared_ptr<TWin32Driver> d)
        : driver(std::move(d)), waitIo(driver->NewIo()), readIo(driver->NewIo()), writeIo(driver->NewIo())
    {
    }
    ~TOpening()
    {
        driver->DeleteIo(waitIo);
        driver->DeleteIo(readIo);
        driver->DeleteIo(writeIo);
    }
    std::shared_ptr<TWin32Driver> driver;
    TWinIo* waitIo;
    TWinIo* readIo;
    TWinIo* writeIo;
    char chunk[4096];
    QByteArray sending; // handed to the system, which owns it until the write has ended
};

// How long a close waits for cancelled transfers to end before it leaves their memory behind.
constexpr int CloseLimitMs = 500;

// Ends an opening on its port's worker: a driver may hold CloseHandle or PurgeComm for seconds at
// the moment an adapter is pulled out. The mask is cleared first, the documented way to end a
// pending WaitCommEvent (a driver may keep it alive through a cancel), then every transfer is
// cancelled and given a bounded time to end. holdsPort: the handle keeps a new opening of the port
// out until it is closed; a device that went away holds nothing that a new opening waits for.
void CloseOnWorker(std::shared_ptr<TWin32Driver> driver, const QString& port, TWinHandle handle, TOpening* io,
                   bool waiting, bool reading, bool writing, bool holdsPort)
{
    win32port::Post(port, holdsPort, win32port::TJobRun([driver, handle, io, waiting, reading, writing](const std::function<void()>& letGo) {
        // A handle that no longer answers belongs to a device that went away: nobody waits for it.
        if (driver->SetCommMask(handle, 0) != 0)
            letGo();
        bool ended = true;
        if (io) {
            std::vector<TWinIo*> pending;
            if (waiting)
                pending.push_back(io->waitIo);
            if (reading)
                pending.push_back(io->readIo);
            if (writing)
                pending.push_back(io->writeIo);
            QElapsedTimer clock;
            clock.start();
            ended = EndTransfers(
                int(pending.size()), [&] { driver->CancelIoEx(handle); },
                [&](int i, int ms) {
                    // The event alone can come before the result (Wine): the result is what counts.
                    QElapsedTimer waited;
                    waited.start();
                    while (!driver->IoCompleted(*pending[size_t(i)]) && waited.elapsed() < ms)
                        driver->WaitForEvent(*pending[size_t(i)], int(qMin<qint64>(10, ms - waited.elapsed())));
                    return driver->IoCompleted(*pending[size_t(i)]);
                },
                [&] { return clock.elapsed(); }, CloseLimitMs);
        }
        driver->PurgeComm(handle, win32::PurgeRxAbort | win32::PurgeRxClear | win32::PurgeTxAbort | win32::PurgeTxClear);
        driver->CloseHandle(handle);
        if (ended)
            delete io;
        // else: a transfer that did not end may still be written into; its memory is the system's.
    }));
}

// How long an opening waits for the same port's last close: on its own thread, or on the caller's
// for a synchronous opening (tavro-flash's).
constexpr int OpenAwaitsCloseMs = 2000;
// How long a synchronous opening waits for the same port's opening in the background, whose handle
// it then takes over (a Bluetooth port's opening takes 3 to 5 s); three times that, an opening in
// the background waits for a superseded one that still holds the port.
constexpr int OpenAwaitsOpeningMs = 8000;
// A read that returns at once is made this often while nothing else is read: a hung-up device
// answers looks as an idle one does (Wine), and a driver may keep a wait pending and the COM name
// listed after its adapter was pulled out; only a read tells.
constexpr int ProbeEveryMs = 500;

// CreateFile and the line settings; on failure nothing stays open. Safe on any thread.
std::uint32_t OpenHandle(const std::shared_ptr<TWin32Driver>& shared, const QString& device, int baudRate, TWinHandle* handle)
{
    TWin32Driver& driver = *shared;
    // The device namespace reaches COM10 and above too.
    const QString path = device.startsWith(QLatin1String("\\\\.\\")) ? device : QStringLiteral("\\\\.\\") + device;
    TWinHandle h = NoWinHandle;
    std::uint32_t code = driver.CreateFileOverlapped(path, &h);
    if (code)
        return code;
    TWinLineState state;
    // A file or any other device opens as well: only a serial port has line settings.
    code = driver.GetCommState(h, &state) ? std::uint32_t(win32::NotASerialPort) : 0u;
    if (!code) {
        state.BaudRate = std::uint32_t(baudRate);
        state.ByteSize = 8;
        state.Parity = win32::NoParity;
        state.StopBits = win32::OneStopBit;
        state.Binary = true;
        state.ParityCheck = false;
        state.OutxCtsFlow = false;
        state.OutxDsrFlow = false;
        state.DtrControl = win32::DtrControlEnable;
        state.DsrSensitivity = false;
        state.OutX = false;
        state.InX = false;
        state.ErrorChar = false;
        state.Null = false;
        state.RtsControl = win32::RtsControlEnable;
        state.AbortOnError = false;
        // Inherited ones may be equal, and SetCommState refuses that even with no flow control.
        state.XonChar = 0x11;
        state.XoffChar = 0x13;
        code = driver.SetCommState(h, state);
    }
    // A read returns at once with what has arrived; writes never time out.
    TWinTimeouts timeouts;
    timeouts.ReadInterval = 0xFFFFFFFFu;
    if (!code)
        code = driver.SetCommTimeouts(h, timeouts);
    if (!code)
        code = driver.SetCommMask(h, win32::EvRxChar);
    if (code) {
        // On the port's worker: a driver may hold the close of a handle it has just refused.
        CloseOnWorker(shared, device, h, nullptr, false, false, false, true);
        return code;
    }
    *handle = h;
    return 0;
}

QString OpenFailure(TWin32Driver& driver, std::uint32_t code, const QString& port = QString())
{
    switch (code) {
    case win32::NotASerialPort:
        return QStringLiteral("not a serial port");
    case win32::OpenStillUnderWay:
        return EarlierOpeningHung();
    case win32::DriverBacklog:
        return QStringLiteral("its driver has not let go of its last %1 openings; pull the adapter out and plug it in again")
            .arg(win32port::Backlog(port));
    default:
        return driver.Message(code);
    }
}

// Opens once nothing of ours holds the port any more: refused while its driver holds too many
// closes of ours, after waiting a while for a close of it still under way. Safe on any thread.
std::uint32_t OpenWhenFree(const std::shared_ptr<TWin32Driver>& driver, const QString& device, int baudRate, TWinHandle* handle)
{
    if (win32port::Backlog(device) >= win32port::MaxBacklog)
        return win32::DriverBacklog;
    win32port::AwaitRelease(device, OpenAwaitsCloseMs);
    return OpenHandle(driver, device, baudRate, handle);
}

class TWin32SerialDevice;

// A background opening, shared by the thread that opens and the device that asked. The thread posts
// its result to the owner under the mutex, and the owner lets go of it under the same mutex, so a
// result never reaches a device that is being destroyed. A handle that nobody took when the last
// one lets go of the ticket is closed on the port's worker.
struct TOpenTicket {
    TOpenTicket(std::shared_ptr<TWin32Driver> d, QString p, int baud) : Driver(std::move(d)), Port(std::move(p)), BaudRate(baud) {}
    ~TOpenTicket()
    {
        if (Finished && Code == 0 && !Taken && !Handed)
            CloseOnWorker(Driver, Port, Handle, nullptr, false, false, false, true);
    }
    // Called by the opening thread once CreateFile and the settings are done.
    void Finish(std::uint32_t code, TWinHandle h, const std::shared_ptr<TOpenTicket>& self);
    // Until the opening has ended, within limitMs: its handle for the caller, or false (it failed,
    // is still under way, or was let go and is closing).
    bool TakeWithin(int limitMs, TWinHandle* handle, std::uint32_t* code)
    {
        std::unique_lock<std::mutex> lock(Mutex);
        Owner = nullptr;
        Wanted = true;
        const bool ended = Done.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return Finished; });
        Wanted = false;
        if (!ended || Handed)
            return false;
        *code = Code;
        if (Code != 0)
            return false;
        Taken = true;
        *handle = Handle;
        return true;
    }
    // Nobody takes it: a handle it got, or gets, is closed on the port's worker, and counts as a
    // close under way for the next opening of the port.
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Owner = nullptr;
        if (Finished)
            HandBackLocked();
    }
    bool UnderWay()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return !Finished;
    }
    // Until it has ended, within limitMs; a handle it got and nobody took is then closing.
    bool AwaitFinished(int limitMs)
    {
        std::unique_lock<std::mutex> lock(Mutex);
        return Done.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return Finished; });
    }

    const std::shared_ptr<TWin32Driver> Driver;
    const QString Port;
    const int BaudRate;
    std::mutex Mutex;
    std::condition_variable Done;
    TWin32SerialDevice* Owner = nullptr;
    bool Wanted = false;   // a user's opening of the same port waits to take it
    bool Finished = false;
    bool Taken = false;
    bool Handed = false;   // its handle given to the port's worker to close
    std::uint32_t Code = 0;
    TWinHandle Handle = NoWinHandle;

private:
    void HandBackLocked()
    {
        if (Code != 0 || Taken || Handed)
            return;
        Handed = true;
        CloseOnWorker(Driver, Port, Handle, nullptr, false, false, false, true);
    }
};

class TWin32SerialDevice final : public TSerialDevice {
    friend struct TOpenTicket;

public:
    TWin32SerialDevice(std::shared_ptr<TWin32Driver> d, QObject* parent) : TSerialDevice(parent), driver(std::move(d)) {}
    ~TWin32SerialDevice() override { Close(); }

    bool Open(const QString& device, int baudRate, QString* why) override
    {
        // The port that the background is opening (or was, until the caller closed first): that
        // opening is waited for and its handle taken, for the system gives a port one handle.
        std::vector<std::shared_ptr<TOpenTicket>> openings = std::move(droppedOpens);
        droppedOpens.clear();
        if (pendingOpen)
            openings.push_back(std::move(pendingOpen));
        pendingOpen.reset();
        TWinHandle h = NoWinHandle;
        for (auto it = openings.rbegin(); it != openings.rend(); ++it) {
            const std::shared_ptr<TOpenTicket>& opening = *it;
            std::uint32_t code = 0;
            if (h == NoWinHandle && win32port::PortKey(opening->Port) == win32port::PortKey(device) && opening->BaudRate == baudRate)
                opening->TakeWithin(OpenAwaitsOpeningMs, &h, &code);
            else
                opening->LetGo();
        }
        openings.clear();
        Close();
        if (h != NoWinHandle) {
            Attach(h, device);
            return true;
        }
        if (const std::uint32_t code = OpenWhenFree(driver, device, baudRate, &h)) {
            *why = OpenFailure(*driver, code, device);
            return false;
        }
        Attach(h, device);
        return true;
    }

    void OpenInBackground(const QString& device, int baudRate) override
    {
        Close();
        // An earlier opening of the port that is still under way gets the port first (the system
        // refuses a second opening meanwhile); its handle is then closed on the port's worker.
        std::vector<std::shared_ptr<TOpenTicket>> earlier;
        for (const auto& t : droppedOpens)
            if (win32port::PortKey(t->Port) == win32port::PortKey(device))
                earlier.push_back(t);
        auto ticket = std::make_shared<TOpenTicket>(driver, device, baudRate);
        ticket->Owner = this;
        pendingOpen = ticket;
        std::thread([ticket, earlier] {
            for (const auto& e : earlier)
                if (!e->AwaitFinished(OpenAwaitsOpeningMs * 3))
                    return ticket->Finish(win32::OpenStillUnderWay, NoWinHandle, ticket);
            TWinHandle h = NoWinHandle;
            const std::uint32_t code = OpenWhenFree(ticket->Driver, ticket->Port, ticket->BaudRate, &h);
            ticket->Finish(code, h, ticket);
        }).detach();
    }

    void Close() override
    {
        if (pendingOpen) {
            // Kept a moment for an opening of the same port, which takes its handle; let go of
            // otherwise, its handle closed once it has one.
            pendingOpen->LetGo();
            droppedOpens.push_back(std::move(pendingOpen));
            pendingOpen.reset();
        }
        // Those that have ended are closing by themselves.
        droppedOpens.erase(std::remove_if(droppedOpens.begin(), droppedOpens.end(), [](const auto& t) { return !t->UnderWay(); }),
                           droppedOpens.end());
        if (handle == NoWinHandle)
            return;
        delete poll;
        poll = nullptr;
        delete probe;
        probe = nullptr;
        driver->Unwatch(*io->waitIo);
        driver->Unwatch(*io->readIo);
        driver->Unwatch(*io->writeIo);
        // A device that went away holds nothing that its next opening must wait for.
        const bool gone = lost || !driver->DosDeviceExists(DosDeviceName(portName));
        CloseOnWorker(driver, portName, handle, io, waiting, reading, writing, !gone);
        handle = NoWinHandle;
        io = nullptr;
        waiting = reading = writing = readyReadPosted = lost = false;
        received.clear();
        queued.clear();
        ++generation;
    }

    bool IsOpen() const override { return handle != NoWinHandle; }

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
        // Not while a wait is pending: Wine cancels the wait then. Drain looks when none is.
        if (!reading && !waiting)
            Drain();
        if (!writing && !queued.isEmpty())
            StartWrite();
    }

    bool Present(const QString& device) const override
    {
        // QueryDosDevice wants the bare name: with "\\.\" in front every device would look gone.
        return driver->DosDeviceExists(DosDeviceName(device));
    }

private:
    void OpenedInBackground(const std::shared_ptr<TOpenTicket>& ticket)
    {
        if (ticket != pendingOpen) {
            ticket->LetGo(); // closed or opened anew meanwhile: its handle is nobody's
            return;
        }
        pendingOpen.reset();
        std::uint32_t code = 0;
        TWinHandle h = NoWinHandle;
        ticket->TakeWithin(0, &h, &code);
        if (code) {
            emit OpenFinished(false, OpenFailure(*driver, code, ticket->Port));
            return;
        }
        Attach(h, ticket->Port);
        emit OpenFinished(true, QString());
    }

    void Attach(TWinHandle h, const QString& device)
    {
        handle = h;
        portName = device;
        probe = new QTimer(this);
        probe->setInterval(ProbeEveryMs);
        connect(probe, &QTimer::timeout, this, [this] {
            if (!reading)
                StartRead(0); // nothing on an idle port, an error on one that has gone
        });
        probe->start();
        io = new TOpening(driver);
        strategy = TReceiveStrategy();
        driver->Watch(*io->waitIo, this, [this] { WaitCompleted(); });
        driver->Watch(*io->readIo, this, [this] { ReadCompleted(); });
        driver->Watch(*io->writeIo, this, [this] { WriteCompleted(); });
        Drain(); // what came before the opening, then the first wait
    }

    // Takes a transfer's result once it has one: false for a notice with nothing to take (no
    // transfer of that kind under way, or its result not here yet, looked at again shortly).
    bool Ended(bool& busy, TWinIo& transfer, void (TWin32SerialDevice::*completed)(), std::uint32_t* n, std::uint32_t* code)
    {
        if (!busy) {
            driver->ResetEvent(transfer);
            return false;
        }
        *code = driver->GetOverlappedResult(handle, transfer, n);
        if (*code == win32::IoIncomplete) {
            Recheck(transfer, completed);
            return false;
        }
        busy = false;
        driver->ResetEvent(transfer);
        return true;
    }

    // Waits for the next received character; bytes already there are read at once.
    void ArmWait()
    {
        if (waiting)
            return;
        driver->ResetEvent(*io->waitIo);
        const std::uint32_t code = driver->WaitCommEvent(handle, *io->waitIo);
        if (code != 0 && code != win32::IoPending) {
            driver->ResetEvent(*io->waitIo); // or the notice would come without end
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
    bool Look(std::uint32_t* count, std::uint32_t* code)
    {
        std::uint32_t errors = 0;
        *code = driver->ClearCommError(handle, &errors, count);
        return *code == 0;
    }

    bool Answers()
    {
        std::uint32_t count = 0, code = 0;
        return Look(&count, &code);
    }

    void StartPolling()
    {
        if (!poll) {
            poll = new QTimer(this);
            poll->setInterval(5);
            // Each look is a full one: a port that stops answering fails here, not only a port
            // that holds bytes (a pulled adapter holds none).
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
        std::uint32_t count = 0, code = 0;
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
        if (!io)
            return; // a notice that was on its way when the port closed
        std::uint32_t n = 0, code = 0;
        if (!Ended(waiting, *io->waitIo, &TWin32SerialDevice::WaitCompleted, &n, &code))
            return;
        if (code == win32::OperationAborted) {
            std::uint32_t count = 0, lookCode = 0;
            const bool answers = Look(&count, &lookCode);
            switch (strategy.WaitAborted(answers, int(waitArmed.elapsed()), count > 0)) {
            case TReceiveStrategy::TAction::Read:
            case TReceiveStrategy::TAction::Wait:
                return Drain();
            case TReceiveStrategy::TAction::Poll:
                return StartPolling();
            case TReceiveStrategy::TAction::Fail:
                return Fail(lookCode ? lookCode : code, TSerialError::DeviceGone);
            }
        }
        if (code != 0) {
            Fail(code, TSerialError::Read);
            return;
        }
        if (!(io->waitIo->Events & win32::EvRxChar)) {
            // Ended with nothing: a driver that does so at once, again and again, cannot wait.
            std::uint32_t count = 0, lookCode = 0;
            const bool answers = Look(&count, &lookCode);
            if (strategy.WaitEndedEmpty(answers, int(waitArmed.elapsed()), count > 0) == TReceiveStrategy::TAction::Poll)
                return StartPolling();
            return Drain();
        }
        strategy.WaitEnded();
        Drain();
    }

    // Reads no more than the driver holds, so that the read ends at once.
    void StartRead(std::uint32_t count)
    {
        const std::uint32_t n = qMin<std::uint32_t>(count, sizeof io->chunk);
        driver->ResetEvent(*io->readIo);
        const std::uint32_t code = driver->ReadFile(handle, *io->readIo, io->chunk, qMax<std::uint32_t>(n, 1));
        if (code == 0 || code == win32::IoPending) {
            reading = true;
            return;
        }
        reading = false;
        driver->ResetEvent(*io->readIo);
        Fail(code, TSerialError::Read);
    }

    void ReadCompleted()
    {
        if (!io)
            return; // a notice that was on its way when the port closed
        std::uint32_t n = 0, code = 0;
        if (!Ended(reading, *io->readIo, &TWin32SerialDevice::ReadCompleted, &n, &code))
            return;
        if (code != 0) {
            Fail(code, TSerialError::Read);
            return;
        }
        if (n > 0) {
            received.append(io->chunk, qsizetype(n));
            PostReadyRead();
        }
        // A probe read beside a pending wait: the wait tells of what comes next (no look now,
        // Wine would cancel the wait).
        if (!waiting)
            Drain();
    }

    void StartWrite()
    {
        io->sending = queued;
        queued.clear();
        driver->ResetEvent(*io->writeIo);
        const std::uint32_t code = driver->WriteFile(handle, *io->writeIo, io->sending.constData(), std::uint32_t(io->sending.size()));
        if (code == 0 || code == win32::IoPending) {
            writing = true;
            return;
        }
        writing = false;
        driver->ResetEvent(*io->writeIo);
        io->sending.clear(); // nothing of it goes again: see UnsentAfterWrite
        Fail(code, TSerialError::Write);
    }

    void WriteCompleted()
    {
        if (!io)
            return; // a notice that was on its way when the port closed
        std::uint32_t n = 0, code = 0;
        if (!Ended(writing, *io->writeIo, &TWin32SerialDevice::WriteCompleted, &n, &code))
            return;
        const QByteArray unsent = UnsentAfterWrite(io->sending, qint64(n), code != 0);
        io->sending.clear();
        if (code != 0) {
            // What was queued behind the failed write belongs to the same block.
            queued.clear();
            win32port::Post(portName, false, [d = driver, h = handle] { d->PurgeComm(h, win32::PurgeTxAbort | win32::PurgeTxClear); });
            Fail(code, TSerialError::Write);
            return;
        }
        queued.prepend(unsent);
        if (!queued.isEmpty())
            StartWrite();
    }

    // The event can be set before the transfer's result is (Wine hands the result to this thread a
    // little later): look again shortly. An event not set is a transfer still under way.
    void Recheck(TWinIo& transfer, void (TWin32SerialDevice::*completed)())
    {
        if (!driver->EventSet(transfer))
            return;
        const unsigned openedAs = generation;
        QTimer::singleShot(1, this, [this, openedAs, completed] {
            if (openedAs == generation)
                (this->*completed)();
        });
    }

    // Handlers of ReadyRead may run a wait with its own event loop: tell them from the event loop,
    // so that the notice that called us is armed again first.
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

    void Fail(std::uint32_t code, TSerialError passing)
    {
        const TSerialError error = Classify(code, passing);
        if (error == TSerialError::DeviceGone || error == TSerialError::NotFound)
            lost = true;
        const unsigned openedAs = generation;
        QTimer::singleShot(0, this, [this, openedAs, error] {
            if (openedAs == generation)
                emit ErrorOccurred(error);
        });
    }

    std::shared_ptr<TWin32Driver> driver;
    TWinHandle handle = NoWinHandle;
    QString portName;
    std::shared_ptr<TOpenTicket> pendingOpen; // the background opening this device waits for
    // Closed while under way, kept for an opening of their port, which takes the handle.
    std::vector<std::shared_ptr<TOpenTicket>> droppedOpens;
    TOpening* io = nullptr;
    TReceiveStrategy strategy;
    QElapsedTimer waitArmed;
    QTimer* probe = nullptr;
    QTimer* poll = nullptr; // only where the driver cannot wait for a character
    bool waiting = false;
    bool reading = false;
    bool writing = false;
    bool readyReadPosted = false;
    bool lost = false;         // the device said it has gone
    unsigned generation = 0;   // counts closings, so that news from an earlier opening is dropped
    QByteArray received;
    QByteArray queued;
};

void TOpenTicket::Finish(std::uint32_t code, TWinHandle h, const std::shared_ptr<TOpenTicket>& self)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Finished = true;
    Code = code;
    Handle = h;
    Done.notify_all();
    if (Owner)
        QMetaObject::invokeMethod(Owner, [owner = Owner, self] { owner->OpenedInBackground(self); }, Qt::QueuedConnection);
    else if (!Wanted)
        HandBackLocked();
}

} // namespace

TSerialDevice* NewWin32SerialDevice(std::shared_ptr<TWin32Driver> driver, QObject* parent)
{
    return new TWin32SerialDevice(std::move(driver), parent);
}

int Win32ClosesUnderWay()
{
    return win32port::JobsUnderWay();
}
