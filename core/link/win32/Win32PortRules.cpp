/*
 * Turns the outcomes of waits, looks, writes and cancels, given as plain values or callbacks, into
 * the caller's next step. Once WaitAborted or WaitRefused has turned polling on, it stays on for
 * that object, and Start answers Poll from then on.
 */
#include "core/link/win32/Win32PortRules.h"
#include <algorithm>

TReceiveStrategy::TAction TReceiveStrategy::WaitAborted(bool portAnswers, int afterMs, bool bytesWaiting)
{
    if (!portAnswers)
        return TAction::Fail;
    if (afterMs >= ImmediateMs || bytesWaiting) {
        abortsInARow = 0;
        return TAction::Wait;
    }
    // Empty aborts after 2, 5 and 1 ms give Wait, Wait, Poll; one after 20 ms restarts the count.
    if (++abortsInARow >= ImmediateAbortsToPoll)
        polling = true;
    return Start();
}

TReceiveStrategy::TAction TReceiveStrategy::Looked(bool portAnswers, bool bytesWaiting) const
{
    if (!portAnswers)
        return TAction::Fail;
    return bytesWaiting ? TAction::Read : Start();
}

TReceiveStrategy::TAction TReceiveStrategy::WaitRefused(bool portAnswers)
{
    if (!portAnswers)
        return TAction::Fail;
    polling = true;
    return TAction::Poll;
}

QByteArray UnsentAfterWrite(const QByteArray& sent, qint64 written, bool failed)
{
    if (failed || written >= sent.size())
        return QByteArray();
    return sent.mid(std::max<qint64>(0, written));
}

bool EndTransfers(int count, const std::function<void()>& cancelAll, const std::function<bool(int, int)>& ended,
                  const std::function<qint64()>& elapsedMs, int limitMs)
{
    if (count == 0)
        return true;
    cancelAll();
    bool all = true;
    for (int i = 0; i < count; ++i) {
        // With a limit of 500 and 480 ms gone, 20 are left; later transfers are still asked, with
        // 0.
        const qint64 left = std::max<qint64>(0, limitMs - elapsedMs());
        if (!ended(i, int(left)))
            all = false;
    }
    return all;
}
