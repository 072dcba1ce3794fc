// A scripted Win32 serial driver for one COM port, and the radio's end of its line: plays on any
// platform the drivers that users have (waits that abort, removal codes, calls that block), so that
// the Win32 port's own code is tested where no Windows runs. It keeps count of what the port did
// with it: handles left open, transfers left pending, calls on a closed handle.
#pragma once
#include "core/link/win32/Win32Driver.h"
#include "tools/radio/RadioLine.h"
#include <QByteArray>
#include <QStringList>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

struct TDriverProfile {
    enum class TWaits {
        Well,     // a wait ends when a character has come
        AbortOne, // every third wait ends as cancelled at once (the Windows CDC driver)
        AbortAll, // every wait ends as cancelled at once (Wine on a pseudo-terminal)
        Refuse,   // WaitCommEvent refuses to start (some virtual ports)
    };
    TWaits Waits = TWaits::Well;
    std::uint32_t RemovalError = win32::DeviceRemoved; // what everything fails with once pulled out
    bool NameGoesWithDevice = true;   // QueryDosDevice no longer knows the name once pulled out
    bool HungUpLooksIdle = false;     // once pulled out, a look still succeeds with nothing to read
    int CloseBlocksMs = 0;            // CloseHandle holds its caller
    int OpenLooksLateMs = 0;          // CreateFile looks whether the port is free this late (as a
                                      // thread that the system starts late does: Wine)
    int OpenBlocksMs = 0;             // CreateFile holds its caller, then fails with OpenError
    std::uint32_t OpenError = 0;
    bool KeepsWaitUnlessMaskCleared = false; // a cancel leaves a pending wait; the port stays busy
    bool RefusesEqualXonXoff = false; // SetCommState refuses Xon == Xoff; the inherited ones are
    std::uint32_t MaxWrite = 0;       // a write takes at most this many bytes (0: all)
    bool CancelEndsNothing = false;   // CancelIoEx ends no transfer
    bool AtOnce = false;              // reads, writes and waits with a byte there end at once (return 0)
    int WritePendsMs = 0;             // a write stays pending this long (a partner out of range) ...
    std::uint32_t WriteEndsWith = 0;  // ... then ends with this (ERROR_SEM_TIMEOUT), nothing sent
    bool WaitOutlivesRemoval = false; // a wait never ends once pulled out, and the COM name stays
                                      // until the last handle of the device is closed
    bool EmptyWaits = false;          // every wait ends at once, with success and an empty mask
    bool ResultLate = false;          // the event is set a look before the result is ready
    int PurgeBlocksMs = 0;            // PurgeComm holds its caller
    int LookBlocksMs = 0;             // ClearCommError holds its caller
    bool RefusesOtherFields = false;  // SetCommState refuses a change to a field the port has no business with
    bool ReusesHandles = false;       // a closed handle's value is given to the next opening
    int DeadCloseBlocksMs = 0;        // CloseHandle of a pulled-out device's handle holds its caller
};

class TFakeWin32Driver final : public TWin32Driver {
public:
    explicit TFakeWin32Driver(const TDriverProfile& profile, const QString& comName = QStringLiteral("COM7"));
    ~TFakeWin32Driver() override;

    // The far end: the adapter in or out, and the bytes the radio sends and receives.
    void Plug();
    void Unplug();
    void RadioSends(const QByteArray& bytes);
    QByteArray RadioTakes(qint64 max);
    // Told on the event loop each time the host has written.
    std::function<void()> HostWrote;
    // Told (on the calling thread) when CreateFile begins.
    std::function<void()> Opening;
    // A CreateFile on the window's thread is a violation too: for a port that the window opens.
    bool OpensOffTheWindow = false;

    void SetProfile(const TDriverProfile& profile);
    TDriverProfile Profile() const;
    // Every call that blocks returns now, and those to come do not block.
    void Release();
    // Calls that block now return; those to come block again.
    void LetGoOnce();
    // Sleep and resume: every handle fails from now on, the adapter stays and the name too.
    void SleepAndResume();
    // Another program holds the port: CreateFile is refused with access denied while it does.
    void HeldElsewhere(bool held);

    // What the port did.
    TWinLineState LastState() const;
    int OpenHandles() const;         // handles not closed
    int PendingTransfers() const;    // transfers that the system would still write into
    int LiveIos() const;             // transfer blocks made and not freed
    int Calls(const QString& name) const;
    QStringList Violations() const;  // calls on closed handles, blocks freed while pending, ...
    // The last calls that move bytes or handles, oldest first, each with the thread that made it:
    // for a failure's note.
    QStringList LastCalls() const;
    void Mark(const QString& what); // a test's own step, among them
    QString ComName() const { return comName; }

    std::uint32_t CreateFileOverlapped(const QString& path, TWinHandle* handle) override;
    std::uint32_t CloseHandle(TWinHandle handle) override;
    std::uint32_t GetCommState(TWinHandle handle, TWinLineState* state) override;
    std::uint32_t SetCommState(TWinHandle handle, const TWinLineState& state) override;
    std::uint32_t SetCommTimeouts(TWinHandle handle, const TWinTimeouts& timeouts) override;
    std::uint32_t SetCommMask(TWinHandle handle, std::uint32_t mask) override;
    std::uint32_t ClearCommError(TWinHandle handle, std::uint32_t* errors, std::uint32_t* inQueue) override;
    std::uint32_t PurgeComm(TWinHandle handle, std::uint32_t flags) override;
    std::uint32_t CancelIoEx(TWinHandle handle) override;
    std::uint32_t WaitCommEvent(TWinHandle handle, TWinIo& io) override;
    std::uint32_t ReadFile(TWinHandle handle, TWinIo& io, char* buffer, std::uint32_t count) override;
    std::uint32_t WriteFile(TWinHandle handle, TWinIo& io, const char* buffer, std::uint32_t count) override;
    std::uint32_t GetOverlappedResult(TWinHandle handle, TWinIo& io, std::uint32_t* transferred) override;
    bool IoCompleted(TWinIo& io) override;
    TWinIo* NewIo() override;
    void DeleteIo(TWinIo* io) override;
    void ResetEvent(TWinIo& io) override;
    bool EventSet(TWinIo& io) override;
    bool WaitForEvent(TWinIo& io, int ms) override;
    void Watch(TWinIo& io, QObject* context, std::function<void()> activated) override;
    void Unwatch(TWinIo& io) override;
    bool DosDeviceExists(const QString& name) override;
    QStringList DosComNames() override;
    QList<TDeviceEntry> PortDevices() override;
    QString Message(std::uint32_t code) override;

private:
    struct TIo;
    struct THandle {
        unsigned Epoch = 0; // the plugging it was opened in
        bool Closed = false;
        std::uint32_t Mask = 0;
    };
    bool OldHandlesOpen() const; // of a device pulled out (or slept through)
    using TLock = std::unique_lock<std::mutex>;

    // A handle's call that cannot go on: an unknown or closed handle, or a device pulled out.
    std::uint32_t Check(TWinHandle h, const char* call);
    bool Live(TWinHandle h) const;
    void Complete(TIo& io, std::uint32_t result, std::uint32_t count, std::uint32_t events = 0);
    void Block(TLock& lock, int ms);
    // A call that a driver may hold for seconds, made on the thread of the window (the one that
    // made this driver): a violation.
    void OffTheWindow(const char* call);
    void Count(const char* call);
    void Trace(const QString& what);

    TDriverProfile profile;
    QString comName;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    unsigned letGo = 0;
    int opensUnderWay = 0;
    int writesHeld = 0; // writes that a thread of ours ends later
    bool heldElsewhere = false;
    std::thread::id windowThread = std::this_thread::get_id();
    bool plugged = true;
    unsigned epoch = 1;
    TWinHandle nextHandle = 100;
    TWinHandle openHandle = NoWinHandle; // exclusive
    bool waitKept = false;               // a wait kept alive: the port stays busy until pulled out
    std::map<TWinHandle, THandle> handles;
    std::set<TIo*> ios;
    QByteArray toHost, toRadio;
    TWinLineState state;
    TWinLineState lastSet;
    int waits = 0;
    std::map<QString, int> calls;
    QStringList violations;
    QStringList trace;
};

// The radio's end of the fake driver's line, for the virtual radio.
class TFakeRadioLine final : public TRadioLine {
public:
    TFakeRadioLine(std::shared_ptr<TFakeWin32Driver> driver, QObject* parent = nullptr);
    bool Open(QString* error) override;
    void Close() override;
    // The fake driver plays the pull itself: closing this end is all.
    void Unplug() override { Close(); }
    bool IsOpen() const override { return open; }
    QString UpdaterEnd() const override { return driver->ComName(); }
    qint64 Read(char* buffer, qint64 n) override;
    qint64 Write(const char* buffer, qint64 n) override;

private:
    std::shared_ptr<TFakeWin32Driver> driver;
    bool open = false;
};
