/*
 * Keeps progress, maximum and time left, and rebuilds the bar's range, value and text from them
 * after every change.
 */
#include "gui/Gauge.h"
#include "core/update/TimeLeft.h"

TGauge::TGauge(QWidget* parent) : QProgressBar(parent)
{
    setOrientation(Qt::Horizontal);
    setAlignment(Qt::AlignCenter);
    setTextVisible(true);
    Refresh();
}

void TGauge::SetProgress(int value)
{
    progress = value < 0 ? 0 : (value > maxValue ? maxValue : value);
    Refresh();
}

void TGauge::SetMaxValue(int value)
{
    // Lowering the maximum pulls progress down with it, so progress stays within 0 to maxValue;
    // raising it again does not bring the old progress back.
    maxValue = value < 0 ? 0 : value;
    if (progress > maxValue)
        progress = maxValue;
    Refresh();
}

void TGauge::SetSecondsLeft(double seconds)
{
    secondsLeft = seconds;
    Refresh();
}

// The percentage is rounded down, 2 of 3 giving 200 / 3 = 66, and multiplied as long long, since
// progress * 100 could overflow an int.
void TGauge::Refresh()
{
    // Qt shows a busy indicator for an empty range; a gauge with nothing to do is simply empty.
    const int percent = maxValue > 0 ? static_cast<int>(static_cast<long long>(progress) * 100 / maxValue) : 0;
    setRange(0, maxValue > 0 ? maxValue : 1);
    setValue(maxValue > 0 ? progress : 0);
    QString text = QString::number(percent) + QLatin1Char('%');
    if (secondsLeft >= 0) {
        char buf[16];
        text += QStringLiteral(" \u2013 ") + QString::fromLatin1(FormatMinutesSeconds(secondsLeft, buf, sizeof buf)) +
                QStringLiteral(" left");
    }
    setFormat(text);
}
