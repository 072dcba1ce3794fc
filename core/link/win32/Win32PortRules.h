// The Win32 port's decisions, apart from the system calls, so that each one is tested on every
// platform: how it learns that bytes have arrived, what is left to send after a write, and when
// the memory of a closed opening may be freed.
#pragma once
#include <QByteArray>
#include <functional>

// Waiting for a received character (WaitCommEvent) is the normal way. Looking at the port every
// few milliseconds is for drivers that cannot wait: Wine's on a pseudo-terminal ends every wait at
// once, some virtual ports refuse to start one.
class TReceiveStrategy {
public:
    enum class TAction {
        Read, // read what the driver holds
        Wait, // arm the wait (again)
        Poll, // look every few milliseconds from now on
        Fail, // report the error: the device has gone
    };

    // Aborted waits in a row, each at once and with no data, that make a driver one that cannot wait.
    static constexpr int ImmediateAbortsToPoll = 3;
    // A wait that ends sooner than this after it was armed ended "at once".
    static constexpr int ImmediateMs = 20;

    explicit TReceiveStrategy(bool driverCannotWait = false) : polling(driverCannotWait) {}

    TAction Start() const { return polling ? TAction::Poll : TAction::Wait; }
    // A wait ended "aborted". A driver ends pending I/O so when its adapter is pulled out, but also
    // when something else cancelled it: one abort is no reason to stop waiting.
    TAction WaitAborted(bool portAnswers, int afterMs, bool bytesWaiting);
    // A wait ended with success but no event (some drivers do so at once, again and again): as an
    // aborted one, so that such a driver is looked at instead of spinning the thread.
    TAction WaitEndedEmpty(bool portAnswers, int afterMs, bool bytesWaiting) { return WaitAborted(portAnswers, afterMs, bytesWaiting); }
    // WaitCommEvent refused to start (e.g. "invalid parameter").
    TAction WaitRefused(bool portAnswers);
    // A wait ended with a character: aborts before it no longer count.
    void WaitEnded() { abortsInARow = 0; }
    // After a look at what the driver holds (ClearCommError). A port that does not answer has gone:
    // polling must never go on looking at a dead handle as if it were an idle port.
    TAction Looked(bool portAnswers, bool bytesWaiting) const;
    bool Polling() const { return polling; }

private:
    bool polling;
    int abortsInARow = 0;
};

// What goes to the port again after a write of `sent` of which the system reports `written` bytes
// sent. After a failed write nothing does: the count of a failed transfer is no promise of what
// left, the protocol never resends part of a block, and the block's reply times out instead.
QByteArray UnsentAfterWrite(const QByteArray& sent, qint64 written, bool failed);

// Ends an opening's transfers for a close: cancels them all at once (from whichever thread began
// them), then waits for each to end, all within limitMs. `ended(i, ms)` waits up to ms for
// transfer i and says whether it ended; `elapsedMs()` is the time since the start. True when all
// ended, so the opening's blocks and buffers may be freed; false when the system may still write
// into them, and they must be left alone for good.
bool EndTransfers(int count, const std::function<void()>& cancelAll, const std::function<bool(int, int)>& ended,
                  const std::function<qint64()>& elapsedMs, int limitMs);
