/*
 * Plays the driver of one serial port in memory, answering each call from tables of handles and
 * transfer blocks and from two byte queues, as a profile's flags direct. Bytes pass from
 * RadioSends through toHost to ReadFile, and from WriteFile through toRadio to RadioTakes. A
 * transfer begins as a pending TIo and ends in Complete, which stores its result, wakes the
 * waiting threads and posts the watcher's callback. One mutex guards the tables and queues.
 * Removal and sleep raise the epoch, and a handle works only while its own epoch is the current
 * one. Misuse by the caller goes into violations for a test to read.
 */
#include "tests/support/FakeWin32Driver.h"
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <cstring>

// The driver's own side of a transfer block. Callers hold it as a TWinIo and the methods cast it
// back, which is valid only for blocks that NewIo made.
struct TFakeWin32Driver::TIo final : TWinIo {
    enum class TKind { None, Wait, Read, Write };
    TKind Kind = TKind::None;
    TWinHandle Handle = NoWinHandle;
    // True from the starting call until Complete. While it holds, freeing the block or starting
    // another transfer on it is a violation.
    bool Pending = false;
    // Kept apart from Pending because ResetEvent clears it without touching the stored result.
    bool Signalled = false;
    bool LateShown = false;
    bool Taken = true; // the last result was asked for
    std::uint32_t Result = 0;
    std::uint32_t Count = 0;
    char* Buffer = nullptr;
    std::uint32_t Max = 0;
    // Turns null when the watching object is destroyed, which Complete tests before it posts
    // anything.
    QPointer<QObject> Context;
    std::function<void()> Activated;
};

TFakeWin32Driver::TFakeWin32Driver(const TDriverProfile& p, const QString& name) : profile(p), comName(name)
{
    // What a driver hands over: equal Xon and Xoff (both 0) where the profile refuses them.
    state.XonChar = p.RefusesEqualXonXoff ? 0 : 0x11;
    state.XoffChar = p.RefusesEqualXonXoff ? 0 : 0x13;
}

TFakeWin32Driver::~TFakeWin32Driver()
{
    // Has to come before the wait below, which would otherwise last as long as the held writes'
    // own delay.
    Release();
    {
        TLock lock(mutex);
        // The detached threads of WriteFile use this object's mutex and tables, so the members
        // must stay until the last one has counted itself off.
        changed.wait(lock, [this] { return writesHeld == 0; });
    }
    // Blocks the port left to the system, as it does when a transfer would not end.
    for (TIo* io : ios)
        delete io;
}

// Needs the mutex held, as do Trace, Live, Check, Complete and OldHandlesOpen: none of them locks,
// and the mutex is not recursive.
void TFakeWin32Driver::Count(const char* call)
{
    ++calls[QString::fromLatin1(call)];
}

int TFakeWin32Driver::Calls(const QString& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = calls.find(name);
    return it == calls.end() ? 0 : it->second;
}

// Gives up the mutex while it waits, so other threads may unplug, close or open meanwhile.
// Whatever the caller read before this call must be looked at again after it. With ms at 0 the
// mutex is never let go.
void TFakeWin32Driver::Block(TLock& lock, int ms)
{
    if (ms <= 0)
        return;
    // Remembering the count at entry is what makes LetGoOnce work once: a call that entered at 2
    // leaves when the count becomes 3, while one that enters at 3 stays blocked.
    const unsigned was = letGo;
    changed.wait_for(lock, std::chrono::milliseconds(ms), [this, was] { return released || letGo != was; });
}

void TFakeWin32Driver::OffTheWindow(const char* call)
{
    if (std::this_thread::get_id() == windowThread)
        violations << QStringLiteral("%1 on the window's thread").arg(QString::fromLatin1(call));
}

// Ends WaitForEvent as well, which then returns the event's state as it stands.
void TFakeWin32Driver::Release()
{
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
}

// WaitForEvent does not look at letGo, so it goes on waiting through this.
void TFakeWin32Driver::LetGoOnce()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++letGo;
    changed.notify_all();
}

// A call already blocked keeps the delay it began with, but reads the other fields from the new
// profile once it wakes.
void TFakeWin32Driver::SetProfile(const TDriverProfile& p)
{
    std::lock_guard<std::mutex> lock(mutex);
    profile = p;
}

TDriverProfile TFakeWin32Driver::Profile() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return profile;
}

// The device stays plugged, so a new CreateFile can succeed at once, and unread bytes in toHost
// are kept, unlike in Unplug.
void TFakeWin32Driver::SleepAndResume()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++epoch;
    Trace(QStringLiteral("sleep and resume"));
    // The old handle still counts as open until it is closed, but it no longer keeps a new opening
    // out.
    openHandle = NoWinHandle;
    waitKept = false;
    for (TIo* io : ios)
        if (io->Pending && !(profile.WaitOutlivesRemoval && io->Kind == TIo::TKind::Wait))
            Complete(*io, profile.RemovalError, 0);
}

void TFakeWin32Driver::HeldElsewhere(bool held)
{
    std::lock_guard<std::mutex> lock(mutex);
    heldElsewhere = held;
}

bool TFakeWin32Driver::OldHandlesOpen() const
{
    for (const auto& [h, state] : handles)
        if (!state.Closed && state.Epoch != epoch)
            return true;
    return false;
}

// Ends a transfer, whatever its kind, and makes its result ready for GetOverlappedResult. Clearing
// LateShown makes each transfer's result late anew under ResultLate.
void TFakeWin32Driver::Complete(TIo& io, std::uint32_t result, std::uint32_t count, std::uint32_t events)
{
    io.Pending = false;
    io.LateShown = false;
    io.Taken = false;
    io.Result = result;
    io.Count = count;
    io.Events = events;
    io.Signalled = true;
    changed.notify_all();
    if (io.Context && io.Activated) {
        // The callback is posted, not called, so it runs without the mutex and may call the driver
        // again. It runs from this copy: an Unwatch after this point does not take it back, while
        // destroying the context does.
        std::function<void()> activated = io.Activated;
        QMetaObject::invokeMethod(io.Context.data(), [activated] { activated(); }, Qt::QueuedConnection);
    }
}

void TFakeWin32Driver::Trace(const QString& what)
{
    const bool window = std::this_thread::get_id() == windowThread;
    trace << (window ? what : what + QStringLiteral(" [off the window]"));
    // One line comes in and at most one goes out, so the list holds the last 80: the 81st pushes
    // out the first.
    if (trace.size() > 80)
        trace.removeFirst();
}

void TFakeWin32Driver::Mark(const QString& what)
{
    std::lock_guard<std::mutex> lock(mutex);
    Trace(QStringLiteral("-- ") + what);
}

QStringList TFakeWin32Driver::LastCalls() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return trace;
}

// The same test as Check, but it counts no call and records no violation, for the driver's own
// use.
bool TFakeWin32Driver::Live(TWinHandle h) const
{
    const auto it = handles.find(h);
    return it != handles.end() && !it->second.Closed && it->second.Epoch == epoch && plugged;
}

// Returns 0 when the call may go on. A closed or unknown handle is the caller's mistake and is
// recorded; a handle whose device has gone is an expected event and only gets the removal code.
std::uint32_t TFakeWin32Driver::Check(TWinHandle h, const char* call)
{
    Count(call);
    const auto it = handles.find(h);
    if (it == handles.end() || it->second.Closed) {
        violations << QStringLiteral("%1 on a handle %2").arg(QString::fromLatin1(call), it == handles.end() ? QStringLiteral("never opened") : QStringLiteral("closed already"));
        return win32::InvalidHandle;
    }
    // Both tests are needed: a handle opened in epoch 1 stays dead after Unplug and Plug, because
    // the epoch is then 2 although plugged is true again.
    if (it->second.Epoch != epoch || !plugged)
        return profile.RemovalError;
    return 0;
}

// The epoch needs no change here, since Unplug has raised it already.
void TFakeWin32Driver::Plug()
{
    std::lock_guard<std::mutex> lock(mutex);
    plugged = true;
}

void TFakeWin32Driver::Unplug()
{
    std::lock_guard<std::mutex> lock(mutex);
    plugged = false;
    Trace(QStringLiteral("pulled out"));
    ++epoch; // every handle of the device is dead from now on
    openHandle = NoWinHandle;
    waitKept = false;
    toHost.clear();
    // Under HungUpLooksIdle a pending wait is left hanging too, so the caller gets no sign of the
    // removal from it. Reads and writes still end with the removal code.
    for (TIo* io : ios)
        if (io->Pending && !((profile.HungUpLooksIdle || profile.WaitOutlivesRemoval) && io->Kind == TIo::TKind::Wait))
            Complete(*io, profile.RemovalError, 0);
}

void TFakeWin32Driver::RadioSends(const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!plugged)
        return;
    toHost += bytes;
    Trace(QStringLiteral("radio sends %1, %2 held").arg(bytes.size()).arg(toHost.size()));
    // Only waits end here; the bytes stay in toHost until ReadFile fetches them. Live leaves out a
    // wait that outlived a removal, so bytes from a later plugging do not wake it.
    for (TIo* io : ios)
        if (io->Pending && io->Kind == TIo::TKind::Wait && Live(io->Handle))
            Complete(*io, 0, 0, win32::EvRxChar);
}

QByteArray TFakeWin32Driver::RadioTakes(qint64 max)
{
    std::lock_guard<std::mutex> lock(mutex);
    const QByteArray taken = toRadio.left(max);
    // Removes what was really taken: with 10 bytes queued and max 4, 4 go and 6 stay.
    toRadio.remove(0, taken.size());
    return taken;
}

// Only an accepted SetCommState changes this, so after a refusal it still shows the one before.
TWinLineState TFakeWin32Driver::LastState() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastSet;
}

int TFakeWin32Driver::OpenHandles() const
{
    std::lock_guard<std::mutex> lock(mutex);
    int open = 0;
    for (const auto& [h, state] : handles)
        open += state.Closed ? 0 : 1;
    return open;
}

int TFakeWin32Driver::PendingTransfers() const
{
    std::lock_guard<std::mutex> lock(mutex);
    int pending = 0;
    for (const TIo* io : ios)
        pending += io->Pending ? 1 : 0;
    return pending;
}

int TFakeWin32Driver::LiveIos() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return int(ios.size());
}

QStringList TFakeWin32Driver::Violations() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return violations;
}

std::uint32_t TFakeWin32Driver::CreateFileOverlapped(const QString& path, TWinHandle* handle)
{
    // Called before the mutex is taken, so the hook may itself call this driver, for example to
    // unplug it.
    if (Opening)
        Opening();
    TLock lock(mutex);
    if (OpensOffTheWindow)
        OffTheWindow("CreateFile");
    Block(lock, profile.OpenLooksLateMs);
    Count("CreateFile");
    if (!path.startsWith(QLatin1String("\\\\.\\")))
        violations << QStringLiteral("CreateFile of %1, not in the device namespace").arg(path);
    // Cuts the four characters of the device prefix: \\.\COM7 leaves COM7, compared without regard
    // to case.
    if (path.mid(4).compare(comName, Qt::CaseInsensitive) != 0 || !plugged)
        return win32::FileNotFound;
    // The system counts an opening from its start: a second one meanwhile is refused at once.
    if (waitKept || heldElsewhere || openHandle != NoWinHandle || opensUnderWay > 0) {
        Trace(QStringLiteral("CreateFile refused"));
        return win32::AccessDenied;
    }
    // Stays raised while Block gives up the mutex, which is how a second opening on another thread
    // finds this one and is refused.
    ++opensUnderWay;
    Block(lock, profile.OpenBlocksMs);
    --opensUnderWay;
    if (profile.OpenError)
        return profile.OpenError;
    // Looked at again because the mutex was free during the hold: the device may have been pulled
    // out or taken by another program.
    if (!plugged)
        return win32::FileNotFound;
    if (waitKept || heldElsewhere || openHandle != NoWinHandle)
        return win32::AccessDenied;
    // With ReusesHandles the lowest closed value wins, as the map is ordered: once 100 and 101
    // have been opened and 100 closed, the next opening gets 100, not 102.
    TWinHandle h = nextHandle++;
    if (profile.ReusesHandles)
        for (const auto& [old, state] : handles)
            if (state.Closed) {
                h = old;
                break;
            }
    // Overwrites a reused value's old entry, so that it is open again, in the current epoch and
    // with no mask.
    handles[h] = THandle{epoch, false, 0};
    Trace(QStringLiteral("CreateFile: %1").arg(h));
    openHandle = h;
    *handle = h;
    return 0;
}

std::uint32_t TFakeWin32Driver::CloseHandle(TWinHandle h)
{
    TLock lock(mutex);
    Count("CloseHandle");
    const auto it = handles.find(h);
    if (it == handles.end() || it->second.Closed) {
        violations << QStringLiteral("CloseHandle of a handle %1").arg(it == handles.end() ? QStringLiteral("never opened") : QStringLiteral("closed already"));
        return win32::InvalidHandle;
    }
    OffTheWindow("CloseHandle");
    Block(lock, profile.CloseBlocksMs);
    // Comes on top of CloseBlocksMs, and also applies if the device went during that first hold.
    // The iterator stays valid across both, since entries are never erased from handles.
    if (it->second.Epoch != epoch)
        Block(lock, profile.DeadCloseBlocksMs);
    // Set only after the holds: until then the handle counts as open and the port stays taken.
    it->second.Closed = true;
    Trace(QStringLiteral("CloseHandle %1%2").arg(h).arg(it->second.Epoch != epoch ? QStringLiteral(" (dead)") : QString()));
    // Closing a dead handle must not free the port when a newer opening has it.
    if (openHandle == h)
        openHandle = NoWinHandle;
    for (TIo* io : ios) {
        if (!io->Pending || io->Handle != h)
            continue;
        // A wait on a dead handle cannot keep the port busy, hence the epoch test. A caller avoids
        // the kept wait by calling SetCommMask first, which ends it unless CancelEndsNothing is
        // set.
        if (io->Kind == TIo::TKind::Wait && profile.KeepsWaitUnlessMaskCleared && it->second.Epoch == epoch)
            waitKept = true; // the driver holds on to it: the device stays busy
        else if (!profile.CancelEndsNothing)
            Complete(*io, win32::OperationAborted, 0);
    }
    return 0;
}

std::uint32_t TFakeWin32Driver::GetCommState(TWinHandle h, TWinLineState* s)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const std::uint32_t code = Check(h, "GetCommState"))
        return code;
    *s = state;
    return 0;
}

std::uint32_t TFakeWin32Driver::SetCommState(TWinHandle h, const TWinLineState& s)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const std::uint32_t code = Check(h, "SetCommState"))
        return code;
    if (profile.RefusesEqualXonXoff && s.XonChar == s.XoffChar)
        return win32::InvalidParameter;
    // Compares with the state in force, so a caller that reads the state, changes other fields and
    // sets it back is accepted.
    if (profile.RefusesOtherFields && (s.XonLim != state.XonLim || s.XoffLim != state.XoffLim || s.EofChar != state.EofChar ||
                                       s.EvtChar != state.EvtChar || s.ErrorCharValue != state.ErrorCharValue ||
                                       s.TxContinueOnXoff != state.TxContinueOnXoff))
        return win32::InvalidParameter;
    state = lastSet = s;
    return 0;
}

// The values are not kept: ReadFile returns at once whatever is asked for here.
std::uint32_t TFakeWin32Driver::SetCommTimeouts(TWinHandle h, const TWinTimeouts&)
{
    std::lock_guard<std::mutex> lock(mutex);
    return Check(h, "SetCommTimeouts");
}

std::uint32_t TFakeWin32Driver::SetCommMask(TWinHandle h, std::uint32_t mask)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const std::uint32_t code = Check(h, "SetCommMask"))
        return code;
    handles[h].Mask = mask;
    // A new mask ends a pending wait at once, with no event: the documented way to end one.
    for (TIo* io : ios)
        if (!profile.CancelEndsNothing && io->Pending && io->Kind == TIo::TKind::Wait && io->Handle == h)
            Complete(*io, 0, 0, 0);
    return 0;
}

std::uint32_t TFakeWin32Driver::ClearCommError(TWinHandle h, std::uint32_t* errors, std::uint32_t* inQueue)
{
    TLock lock(mutex);
    Block(lock, profile.LookBlocksMs);
    for (const TIo* io : ios)
        if (io->Pending && io->Kind == TIo::TKind::Wait && io->Handle == h)
            violations << QStringLiteral("ClearCommError while a wait is pending (Wine cancels the wait)");
    const std::uint32_t code = Check(h, "ClearCommError");
    *errors = 0;
    *inQueue = 0;
    // The last two tests keep a closed or unknown handle from passing as an idle device, even if
    // the profile's removal code equals the one Check gives for misuse.
    if (code == profile.RemovalError && profile.HungUpLooksIdle && handles.count(h) && !handles[h].Closed)
        return 0; // a hung-up device that a look cannot tell from an idle one
    if (code)
        return code;
    *inQueue = std::uint32_t(toHost.size());
    return 0;
}

std::uint32_t TFakeWin32Driver::PurgeComm(TWinHandle h, std::uint32_t flags)
{
    TLock lock(mutex);
    OffTheWindow("PurgeComm");
    if (const std::uint32_t code = Check(h, "PurgeComm"))
        return code;
    Block(lock, profile.PurgeBlocksMs);
    // A purge held across a removal or a sleep ends with the device it was made on: the buffer
    // it would clear now is a later opening's.
    if (handles[h].Epoch != epoch || !plugged) {
        Trace(QStringLiteral("PurgeComm %1 outlived its device").arg(h));
        return profile.RemovalError;
    }
    Trace(QStringLiteral("PurgeComm %1%2, %3 held").arg(h).arg((flags & win32::PurgeRxClear) ? QStringLiteral(" clears") : QString()).arg(toHost.size()));
    // Bytes on their way to the radio are left alone, and no pending transfer is ended by a purge
    // here.
    if (flags & win32::PurgeRxClear)
        toHost.clear();
    return 0;
}

// Does without Check, so a dead handle gets no removal code here and its pending transfers can
// still be ended.
std::uint32_t TFakeWin32Driver::CancelIoEx(TWinHandle h)
{
    std::lock_guard<std::mutex> lock(mutex);
    Count("CancelIoEx");
    if (profile.CancelEndsNothing)
        return 0;
    for (TIo* io : ios) {
        if (!io->Pending || io->Handle != h)
            continue;
        if (io->Kind == TIo::TKind::Wait && profile.KeepsWaitUnlessMaskCleared)
            continue;
        Complete(*io, win32::OperationAborted, 0);
    }
    return 0;
}

std::uint32_t TFakeWin32Driver::WaitCommEvent(TWinHandle h, TWinIo& base)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const std::uint32_t code = Check(h, "WaitCommEvent")) {
        // Under HungUpLooksIdle the wait on a dead handle starts all the same; with no abort or
        // empty wait set it stays pending, as Live fails below.
        if (!(code == profile.RemovalError && profile.HungUpLooksIdle))
            return code;
    }
    TIo& io = static_cast<TIo&>(base);
    if (io.Pending)
        violations << QStringLiteral("WaitCommEvent on a block already under way");
    // Refused before the block is touched, so it is not left pending.
    if (profile.Waits == TDriverProfile::TWaits::Refuse)
        return win32::InvalidParameter;
    io.Kind = TIo::TKind::Wait;
    io.Handle = h;
    io.Pending = true;
    io.Signalled = false;
    ++waits;
    // The count is raised first, so AbortOne ends waits 1, 4, 7 and so on. Refused waits are not
    // counted.
    const bool aborted = profile.Waits == TDriverProfile::TWaits::AbortAll ||
                         (profile.Waits == TDriverProfile::TWaits::AbortOne && waits % 3 == 1);
    if (aborted)
        Complete(io, win32::OperationAborted, 0);
    else if (profile.EmptyWaits)
        Complete(io, 0, 0, 0);
    else if (!toHost.isEmpty() && Live(h)) {
        // Bytes that came before the wait must end it here, since RadioSends ends only waits
        // already pending.
        Complete(io, 0, 0, win32::EvRxChar);
        Trace(QStringLiteral("WaitCommEvent %1: a byte there").arg(h));
        if (profile.AtOnce)
            return 0;
        return win32::IoPending;
    }
    Trace(QStringLiteral("WaitCommEvent %1: %2").arg(h).arg(io.Pending ? QStringLiteral("pending") : QStringLiteral("ended")));
    return win32::IoPending;
}

std::uint32_t TFakeWin32Driver::ReadFile(TWinHandle h, TWinIo& base, char* buffer, std::uint32_t count)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const std::uint32_t code = Check(h, "ReadFile"))
        return code;
    TIo& io = static_cast<TIo&>(base);
    // A read's count is known only through GetOverlappedResult, so reusing the block before asking
    // loses those bytes. An empty read loses nothing.
    if (io.Pending)
        violations << QStringLiteral("ReadFile on a block already under way");
    else if (!io.Taken && io.Kind == TIo::TKind::Read && io.Count > 0)
        violations << QStringLiteral("ReadFile on a block whose last read's %1 bytes were never taken").arg(io.Count);
    io.Kind = TIo::TKind::Read;
    io.Handle = h;
    io.Pending = true;
    io.Signalled = false;
    // Read time-outs that return at once: what is there, perhaps nothing.
    const std::uint32_t n = std::min<std::uint32_t>(count, std::uint32_t(toHost.size()));
    std::memcpy(buffer, toHost.constData(), n);
    toHost.remove(0, n);
    Trace(QStringLiteral("ReadFile %1 of %2: %3").arg(h).arg(count).arg(n));
    // With nothing queued the read still succeeds, with a count of 0. With 5 bytes queued and 3
    // asked for, 3 are handed over and 2 stay.
    Complete(io, 0, n);
    // The transfer has ended in both cases; the pending code only sends the caller to
    // GetOverlappedResult for it.
    return profile.AtOnce ? 0u : std::uint32_t(win32::IoPending);
}

std::uint32_t TFakeWin32Driver::WriteFile(TWinHandle h, TWinIo& base, const char* buffer, std::uint32_t count)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const std::uint32_t code = Check(h, "WriteFile"))
        return code;
    TIo& io = static_cast<TIo&>(base);
    if (io.Pending)
        violations << QStringLiteral("WriteFile on a block already under way");
    io.Kind = TIo::TKind::Write;
    io.Handle = h;
    io.Pending = true;
    io.Signalled = false;
    if (profile.WritePendsMs > 0) {
        // Held by the far end, then ended with nothing sent.
        const std::uint32_t code = profile.WriteEndsWith;
        // Raised under the mutex before the thread exists, so the destructor cannot miss it.
        ++writesHeld;
        std::thread([this, held = &io, h, code, ms = profile.WritePendsMs] {
            TLock later(mutex);
            Block(later, ms);
            // While the mutex was free the block may have been freed, cancelled or used for
            // another transfer. The lookup in ios has to come first, because the other tests read
            // the block itself.
            if (ios.count(held) && held->Pending && held->Handle == h && held->Kind == TIo::TKind::Write)
                Complete(*held, code, 0);
            --writesHeld;
            changed.notify_all();
        }).detach();
        return win32::IoPending;
    }
    // A limit of 4 on a write of 10 sends 4 and reports 4; the caller has to send the rest.
    const std::uint32_t n = profile.MaxWrite ? std::min(count, profile.MaxWrite) : count;
    toRadio.append(buffer, n);
    Complete(io, 0, n);
    // Posted to the event loop, so the listener runs without the mutex and can call RadioTakes.
    if (HostWrote && QCoreApplication::instance()) {
        std::function<void()> told = HostWrote;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [told] { told(); }, Qt::QueuedConnection);
    }
    return profile.AtOnce ? 0u : std::uint32_t(win32::IoPending);
}

std::uint32_t TFakeWin32Driver::GetOverlappedResult(TWinHandle h, TWinIo& base, std::uint32_t* transferred)
{
    std::lock_guard<std::mutex> lock(mutex);
    Count("GetOverlappedResult");
    const auto it = handles.find(h);
    if (it == handles.end() || it->second.Closed)
        violations << QStringLiteral("GetOverlappedResult on a closed handle");
    TIo& io = static_cast<TIo&>(base);
    if (io.Pending)
        return win32::IoIncomplete;
    // The first look after the end is answered as incomplete, the next one gets the result.
    if (profile.ResultLate && !io.LateShown) {
        io.LateShown = true;
        return win32::IoIncomplete;
    }
    *transferred = io.Count;
    io.Taken = true;
    if (io.Kind == TIo::TKind::Read)
        Trace(QStringLiteral("read's result on %1: %2 bytes, code %3").arg(h).arg(io.Count).arg(io.Result));
    return io.Result;
}

// Goes by Pending, not by the event, so it is true for a new block and is not delayed by
// ResultLate.
bool TFakeWin32Driver::IoCompleted(TWinIo& base)
{
    std::lock_guard<std::mutex> lock(mutex);
    return !static_cast<TIo&>(base).Pending;
}

// Entering the block in ios is what lets a removal, a cancel or a close find it. The caller gives
// it back through DeleteIo; the destructor frees those left over.
TWinIo* TFakeWin32Driver::NewIo()
{
    std::lock_guard<std::mutex> lock(mutex);
    TIo* io = new TIo;
    ios.insert(io);
    return io;
}

void TFakeWin32Driver::DeleteIo(TWinIo* base)
{
    std::lock_guard<std::mutex> lock(mutex);
    TIo* io = static_cast<TIo*>(base);
    if (io->Pending)
        violations << QStringLiteral("a transfer block freed while the system may still write into it");
    ios.erase(io);
    delete io;
}

void TFakeWin32Driver::ResetEvent(TWinIo& base)
{
    std::lock_guard<std::mutex> lock(mutex);
    static_cast<TIo&>(base).Signalled = false;
}

bool TFakeWin32Driver::EventSet(TWinIo& base)
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<TIo&>(base).Signalled;
}

// May return false before ms has passed, once Release has been called.
bool TFakeWin32Driver::WaitForEvent(TWinIo& base, int ms)
{
    TLock lock(mutex);
    TIo& io = static_cast<TIo&>(base);
    changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return io.Signalled || released; });
    return io.Signalled;
}

// Posts nothing for a transfer that has already ended, so the watch must be set before the
// transfer starts.
void TFakeWin32Driver::Watch(TWinIo& base, QObject* context, std::function<void()> activated)
{
    std::lock_guard<std::mutex> lock(mutex);
    TIo& io = static_cast<TIo&>(base);
    io.Context = context;
    io.Activated = std::move(activated);
}

void TFakeWin32Driver::Unwatch(TWinIo& base)
{
    std::lock_guard<std::mutex> lock(mutex);
    TIo& io = static_cast<TIo&>(base);
    io.Context = nullptr;
    io.Activated = nullptr;
}

bool TFakeWin32Driver::DosDeviceExists(const QString& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    Count("QueryDosDevice");
    // The system knows bare names only: "\\.\COM7" is no DOS device name.
    if (name.compare(comName, Qt::CaseInsensitive) != 0)
        return false;
    // With WaitOutlivesRemoval the name lasts until the last handle from before the removal is
    // closed, even though the device is out.
    return plugged || !profile.NameGoesWithDevice || (profile.WaitOutlivesRemoval && OldHandlesOpen());
}

QStringList TFakeWin32Driver::DosComNames()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (plugged || !profile.NameGoesWithDevice)
        return {comName};
    return {};
}

QList<TDeviceEntry> TFakeWin32Driver::PortDevices()
{
    std::lock_guard<std::mutex> lock(mutex);
    QList<TDeviceEntry> devices;
    if (!plugged)
        return devices;
    TDeviceEntry entry;
    entry.Class = QStringLiteral("Ports");
    const auto text = [](const QString& t) {
        TRegistryValue v;
        v.Present = true;
        v.Type = 1;
        // Two bytes for each UTF-16 unit, with no terminating null: COM7 gives 8 bytes. The array
        // makes its own copy, so it outlives the string.
        v.Bytes = QByteArray(reinterpret_cast<const char*>(t.utf16()), t.size() * 2);
        return v;
    };
    entry.PortName = text(comName);
    entry.FriendlyName = text(QStringLiteral("USB Serial Port (%1)").arg(comName));
    entry.Manufacturer = text(QStringLiteral("FTDI"));
    entry.HardwareId = text(QStringLiteral("USB\\VID_0403&PID_6001\\A1234"));
    devices << entry;
    return devices;
}

QString TFakeWin32Driver::Message(std::uint32_t code)
{
    return QStringLiteral("system error %1").arg(code);
}

TFakeRadioLine::TFakeRadioLine(std::shared_ptr<TFakeWin32Driver> d, QObject* parent) : TRadioLine(parent), driver(std::move(d)) {}

bool TFakeRadioLine::Open(QString*)
{
    open = true;
    // The driver keeps this callback after Close and may outlive the line, so it holds a guarded
    // pointer and tests open each time. Opening another line on the same driver replaces it.
    driver->HostWrote = [line = QPointer<TFakeRadioLine>(this)] {
        if (line && line->open)
            emit line->Readable();
    };
    return true;
}

void TFakeRadioLine::Close()
{
    open = false;
}

// Returns 0 when the line is open but nothing is queued, and -1 only when it is closed.
qint64 TFakeRadioLine::Read(char* buffer, qint64 n)
{
    if (!open)
        return -1;
    const QByteArray taken = driver->RadioTakes(n);
    std::memcpy(buffer, taken.constData(), size_t(taken.size()));
    return taken.size();
}

qint64 TFakeRadioLine::Write(const char* buffer, qint64 n)
{
    if (!open)
        return -1;
    // The driver drops the bytes if it is unplugged, and the count returned is still n.
    driver->RadioSends(QByteArray(buffer, n));
    return n;
}
