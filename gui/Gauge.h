// A progress gauge with the classic Progress and MaxValue, and room for the time left.
#pragma once
#include <QProgressBar>

class TGauge : public QProgressBar {
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent = nullptr);

    int Progress() const { return progress; }
    int MaxValue() const { return maxValue; }
    void SetProgress(int value);
    void SetMaxValue(int value); // 0 shows an empty bar, never a busy indicator
    // Shown after the percentage while a transfer runs; negative clears it.
    void SetSecondsLeft(double seconds);

private:
    void Refresh();

    int progress = 0;
    int maxValue = 100;
    double secondsLeft = -1;
};
