// The Win32 port's decisions, on every platform: how bytes are noticed, what is sent again after a
// write, and when a closed opening's memory may be freed.
#include "core/link/ReopenSchedule.h"
#include "core/link/win32/Win32PortRules.h"
#include <QTest>

using TAction = TReceiveStrategy::TAction;

class TestWin32PortRules : public QObject {
    Q_OBJECT
private slots:
    // Steps: A a wait aborted at once, port answering, nothing waiting; a the same after 100 ms;
    // B aborted at once with bytes waiting; D aborted and the port no longer answers; E a wait
    // ended with a character; R WaitCommEvent refused, port answering; r refused, not answering;
    // l a look with nothing there; b a look with bytes; L a look that fails.
    // Actions: R read, W wait, P poll, F fail, - nothing to decide.
    void receiveStrategy_data()
    {
        QTest::addColumn<bool>("cannotWait");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("actions");
        QTest::newRow("one abort waits again") << false << "Al" << "WW";
        QTest::newRow("immediate aborts in a row poll") << false << "AAAl" << "WWPP";
        QTest::newRow("a character restarts the count") << false << "AAEAAA" << "WW-WWP";
        QTest::newRow("slow aborts never poll") << false << "aaaaaa" << "WWWWWW";
        QTest::newRow("aborts with bytes waiting never poll") << false << "BBBBB" << "WWWWW";
        QTest::newRow("pulled out during a wait") << false << "D" << "F";
        QTest::newRow("pulled out after aborts") << false << "AAD" << "WWF";
        QTest::newRow("a wait refused on a port that answers: poll") << false << "Rl" << "PP";
        QTest::newRow("a wait refused on a port that does not") << false << "r" << "F";
        QTest::newRow("looks while waiting") << false << "lbl" << "WRW";
        QTest::newRow("polling notices a dead handle") << false << "AAAllL" << "WWPPPF";
        QTest::newRow("a driver known not to wait polls at once") << true << "lbL" << "PRF";
    }

    void receiveStrategy()
    {
        QFETCH(bool, cannotWait);
        QFETCH(QString, steps);
        QFETCH(QString, actions);
        TReceiveStrategy strategy(cannotWait);
        QString taken;
        const auto letter = [](TAction a) {
            switch (a) {
            case TAction::Read: return QLatin1Char('R');
            case TAction::Wait: return QLatin1Char('W');
            case TAction::Poll: return QLatin1Char('P');
            case TAction::Fail: return QLatin1Char('F');
            }
            return QLatin1Char('?');
        };
        for (const QChar step : steps) {
            switch (step.toLatin1()) {
            case 'A': taken += letter(strategy.WaitAborted(true, 0, false)); break;
            case 'a': taken += letter(strategy.WaitAborted(true, 100, false)); break;
            case 'B': taken += letter(strategy.WaitAborted(true, 0, true)); break;
            case 'D': taken += letter(strategy.WaitAborted(false, 0, false)); break;
            case 'E': strategy.WaitEnded(); taken += QLatin1Char('-'); break;
            case 'R': taken += letter(strategy.WaitRefused(true)); break;
            case 'r': taken += letter(strategy.WaitRefused(false)); break;
            case 'l': taken += letter(strategy.Looked(true, false)); break;
            case 'b': taken += letter(strategy.Looked(true, true)); break;
            case 'L': taken += letter(strategy.Looked(false, false)); break;
            }
        }
        QCOMPARE(taken, actions);
    }

    void unsentAfterWrite_data()
    {
        QTest::addColumn<qint64>("written");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QByteArray>("again");
        QTest::newRow("all sent") << qint64(6) << false << QByteArray();
        QTest::newRow("part sent: the rest goes") << qint64(2) << false << QByteArray("cdef");
        QTest::newRow("none sent") << qint64(0) << false << QByteArray("abcdef");
        QTest::newRow("failed after part: nothing again") << qint64(2) << true << QByteArray();
        QTest::newRow("failed with no count: nothing again") << qint64(0) << true << QByteArray();
        QTest::newRow("a count beyond the bytes") << qint64(9) << false << QByteArray();
    }

    void unsentAfterWrite()
    {
        QFETCH(qint64, written);
        QFETCH(bool, failed);
        QFETCH(QByteArray, again);
        QCOMPARE(UnsentAfterWrite("abcdef", written, failed), again);
    }

    // Transfers that end at the given fake times (ms after the cancel), or never (-1), against a
    // limit of 500 ms: whether the memory may be freed, and how long the close took.
    void endTransfers_data()
    {
        QTest::addColumn<QList<int>>("endAt");
        QTest::addColumn<bool>("freed");
        QTest::addColumn<int>("tookAtMost");
        QTest::newRow("none pending") << QList<int>{} << true << 0;
        QTest::newRow("all end at once") << QList<int>{0, 0, 0} << true << 0;
        QTest::newRow("one ends late, within the limit") << QList<int>{0, 300} << true << 300;
        QTest::newRow("one never ends") << QList<int>{0, -1, 0} << false << 500;
        QTest::newRow("all never end: the limit is for all") << QList<int>{-1, -1, -1} << false << 500;
    }

    void endTransfers()
    {
        QFETCH(QList<int>, endAt);
        QFETCH(bool, freed);
        QFETCH(int, tookAtMost);
        qint64 now = 0; // a fake clock: waiting moves it on
        int cancels = 0;
        int waitsBeforeCancel = 0;
        const bool ended = EndTransfers(
            int(endAt.size()), [&] { ++cancels; },
            [&](int i, int ms) -> bool {
                waitsBeforeCancel += cancels == 0;
                const int at = endAt[i];
                if (at >= 0 && at <= now + ms) {
                    now = std::max<qint64>(now, at);
                    return true;
                }
                now += ms;
                return false;
            },
            [&] { return now; }, 500);
        QCOMPARE(ended, freed);
        QVERIFY2(now <= tookAtMost, qPrintable(QString::number(now)));
        QCOMPARE(cancels, endAt.isEmpty() ? 0 : 1);
        QCOMPARE(waitsBeforeCancel, 0);
    }

    // A port that will not open is tried again after 1, 2, 4, ... s, never less often than every
    // 30 s, and at once after a reset (the user chose it, or its device went and came back).
    void reopenSchedule()
    {
        TReopenSchedule schedule;
        QVERIFY(schedule.Due(0));
        qint64 now = 0;
        QList<qint64> delays;
        for (int i = 0; i < 8; ++i) {
            schedule.Failed(now);
            delays << schedule.DelayMs();
            QVERIFY(!schedule.Due(now + schedule.DelayMs() - 1));
            now += schedule.DelayMs();
            QVERIFY(schedule.Due(now));
        }
        QCOMPARE(delays, (QList<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
        schedule.Reset();
        QVERIFY(schedule.Due(now));
    }
};

QTEST_GUILESS_MAIN(TestWin32PortRules)
#include "test_win32_port_rules.moc"
