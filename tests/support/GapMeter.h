// How long the event loop stood still: the longest time between two ticks of a 10 ms timer.
#pragma once
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

class TGapMeter {
public:
    TGapMeter()
    {
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        timer.start(10);
    }
    qint64 Longest() const { return longest; }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};
