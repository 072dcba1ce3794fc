// When the program tries again by itself to open a port that it watches for (its adapter pulled out,
// or missing when it was chosen): at once when the device is there, then, while openings fail (a
// Bluetooth port whose partner is off takes seconds to say so), after 1, 2, 4, ... seconds, at most
// every 30 s. The user choosing the port again starts afresh.
#pragma once
#include <QtGlobal>

class TReopenSchedule {
public:
    static constexpr qint64 FirstRetryMs = 1000;
    static constexpr qint64 LongestRetryMs = 30000;

    // The device went away, or the user chose the port: the next try is at once.
    void Reset() { delayMs = 0, nextAtMs = 0; }
    bool Due(qint64 nowMs) const { return nowMs >= nextAtMs; }
    // An opening failed although the device is there: wait longer before the next.
    void Failed(qint64 nowMs)
    {
        delayMs = delayMs == 0 ? FirstRetryMs : qMin(delayMs * 2, LongestRetryMs);
        nextAtMs = nowMs + delayMs;
    }
    qint64 DelayMs() const { return delayMs; }

private:
    qint64 delayMs = 0;
    qint64 nextAtMs = 0;
};
