/*
 * Checks the progress gauge and the time arithmetic that feeds its text. A packet count becomes
 * seconds on the wire, the gauge adds them to its percentage as minutes and seconds, and a
 * negative number takes them away again. The maximum is set before the progress, which is held
 * within it.
 */
#include "core/update/TimeLeft.h"
#include "gui/Gauge.h"
#include "tests/support/TavroTestMain.h"

class TestGauge : public QObject {
    Q_OBJECT
private slots:
    void emptyRangeIsAnEmptyBarNotABusyIndicator()
    {
        TGauge gauge;
        gauge.SetProgress(0);
        gauge.SetMaxValue(0);
        gauge.SetProgress(gauge.MaxValue());
        QVERIFY(gauge.maximum() > gauge.minimum()); // Qt animates a busy bar for an empty range
        QCOMPARE(gauge.value(), 0);
        QCOMPARE(gauge.text(), QStringLiteral("0%"));
    }

    void progressAndTimeLeft()
    {
        TGauge gauge;
        gauge.SetMaxValue(2500);
        // 1024 of 2500 is 40.96 percent; the text rounds down to 40.
        gauge.SetProgress(1024);
        QCOMPARE(gauge.text(), QStringLiteral("40%"));
        gauge.SetSecondsLeft(WireSecondsForPackets(58)); // 58 packets and acknowledgements: 62.35 s
        QCOMPARE(gauge.text(), QStringLiteral("40% \u2013 1:03 left"));
        gauge.SetSecondsLeft(-1);
        gauge.SetProgress(gauge.MaxValue());
        QCOMPARE(gauge.text(), QStringLiteral("100%"));
        gauge.SetMaxValue(100); // a smaller maximum pulls the progress down with it
        QCOMPARE(gauge.Progress(), 100);
    }

    void wireTime()
    {
        QCOMPARE(WireSecondsForPackets(0), 0.0);
        QVERIFY(qAbs(WireSecondsForPackets(1) - 1.075) < 0.001); // 1032 bytes, ten bit times each
        char buf[16];
        // Seconds round up: 59.2 becomes 60, shown as 1:00.
        QCOMPARE(QString::fromLatin1(FormatMinutesSeconds(59.2, buf, sizeof buf)), QStringLiteral("1:00"));
        QCOMPARE(QString::fromLatin1(FormatMinutesSeconds(0, buf, sizeof buf)), QStringLiteral("0:00"));
    }
};

TAVRO_TEST_MAIN(TestGauge)
#include "test_gauge.moc"
