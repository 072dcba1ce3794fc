// The window on the Win32 serial port, over a fake driver that holds its callers the way some do:
// a close that blocks for 30 s when the adapter is pulled out, an open that blocks for 5 s and then
// fails (a Bluetooth port whose partner is off), an open that takes 10 s or never returns. No such
// call may hold the window: its event loop's longest gap is measured with a 10 ms timer.
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/link/win32/Win32SerialPort.h"
#include "gui/MainWindow.h"
#include "gui/PortDialog.h"
#include "gui/RadioGroup.h"
#include "gui/Startup.h"
#include "tests/support/FakeWin32Driver.h"
#include "tests/support/GapMeter.h"
#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/TavroTestMain.h"
#include "tests/support/TestFolder.h"
#include "tests/support/Windows.h"
#include <QElapsedTimer>
#include <QLabel>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <mutex>
#include <vector>

namespace {
void Run(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QTest::qWait(10);
}
} // namespace

class TestWin32Window : public QObject {
    Q_OBJECT

private slots:
    void noDriverCallHoldsTheWindow()
    {
        ResetModuleState();
        TTestFolder folder;
        folder.WriteProgramFile(QByteArray(64, 'p'));
        folder.WriteIni("[Setup]\nCommsPort=6\n[Ports]\nCOM7=COM7\n");
        TMessageBoxCatcher catcher;
        auto driver = std::make_shared<TFakeWin32Driver>(TDriverProfile());
        SetSerialDeviceFactory([driver](QObject* parent) { return NewWin32SerialDevice(driver, parent); });

        // Every CreateFile, when it began and on which thread, and whether the user saw the wait.
        struct TOpening {
            qint64 AtMs;
            bool OnWindowThread;
            bool BusyCursor;
        };
        std::mutex openingsLock;
        std::vector<TOpening> openings;
        QElapsedTimer clock;
        clock.start();
        QThread* windowThread = QThread::currentThread();
        driver->Opening = [&] {
            const bool onWindow = QThread::currentThread() == windowThread;
            std::lock_guard<std::mutex> lock(openingsLock);
            openings.push_back({clock.elapsed(), onWindow, onWindow && QApplication::overrideCursor() != nullptr});
        };

        CreateWindows();
        TheMainWindow()->show();
        QVERIFY(PortOpeningEnded() && PortOpen && TheMainWindow()->comm->Enabled());
        QVERIFY(!openings.back().OnWindowThread); // the start-up's own opening, in the background too

        // From now on the driver holds its callers: 30 s in a close, 5 s in an open that then fails.
        TDriverProfile holding;
        holding.CloseBlocksMs = 30000;
        holding.OpenBlocksMs = 5000;
        holding.OpenError = win32::SemTimeout;
        driver->SetProfile(holding);
        TGapMeter gaps;
        const qint64 pulledAt = clock.elapsed();
        driver->Unplug();
        QTRY_COMPARE(TheMainWindow()->onlineLabel->text(), QStringLiteral("Device Offline"));
        driver->Plug();
        Run(9000);
        std::vector<TOpening> watched;
        {
            std::lock_guard<std::mutex> lock(openingsLock);
            for (const TOpening& o : openings)
                if (o.AtMs > pulledAt)
                    watched.push_back(o);
        }
        QVERIFY2(gaps.Longest() < 250, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(gaps.Longest())));
        // The watch's openings run in the background; the second waits a while after the first failed.
        QVERIFY2(watched.size() == 2, qPrintable(QString::number(watched.size())));
        QVERIFY(!watched[0].OnWindowThread && !watched[1].OnWindowThread);
        QVERIFY2(watched[1].AtMs - watched[0].AtMs >= 5000 + 900, qPrintable(QString::number(watched[1].AtMs - watched[0].AtMs)));
        QVERIFY(!TheMainWindow()->comm->Enabled());

        // The user chooses the port again: tried at once (or the watch's opening under way becomes
        // the user's), in the background; its failure is said as for any port that cannot be opened.
        TDriverProfile quick = holding;
        quick.OpenBlocksMs = 300;
        driver->SetProfile(quick);
        const size_t before = openings.size();
        QTimer::singleShot(0, ThePortDialog(), [] {
            QTest::mouseClick(ThePortDialog()->portGroup->Item(6), Qt::LeftButton);
            ThePortDialog()->accept();
        });
        TheMainWindow()->setupAction->trigger();
        QVERIFY(PortOpeningEnded(15000));
        {
            std::lock_guard<std::mutex> lock(openingsLock);
            for (size_t i = before; i < openings.size(); ++i)
                QVERIFY(!openings[i].OnWindowThread && !openings[i].BusyCursor);
        }
        QCOMPARE(catcher.Boxes.size(), 1);

        // The driver works again, but still holds the pulled adapter's close, and takes its time
        // over a close. From the click to the port online, twice (the second a close and reopen of
        // the same port), while the reconnect watch opens it too: the window never stands still.
        TDriverProfile working;
        working.OpenBlocksMs = 40;
        working.CloseBlocksMs = 120;
        working.DeadCloseBlocksMs = 30000;
        driver->SetProfile(working);
        // An opening of the watch's under the old driver (300 ms, then a failure) ends first.
        QTRY_VERIFY_WITH_TIMEOUT(!TheMainWindow()->comm->Opening(), 2000);
        TGapMeter clicks;
        for (int round = 0; round < 2; ++round) {
            QTimer::singleShot(0, ThePortDialog(), [] {
                QTest::mouseClick(ThePortDialog()->portGroup->Item(6), Qt::LeftButton);
                ThePortDialog()->accept();
            });
            TheMainWindow()->setupAction->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(TheMainWindow()->comm->Enabled(), 2000);
        }
        QVERIFY2(clicks.Longest() < 250, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(clicks.Longest())));
        QCOMPARE(catcher.Boxes.size(), 1);
        QCOMPARE(driver->OpenHandles() - (Win32ClosesUnderWay() > 0 ? 1 : 0), 1);

        // Asked to end, the program ends at once, a close still held by the driver.
        QVERIFY(Win32ClosesUnderWay() > 0);
        QElapsedTimer ending;
        ending.start();
        QVERIFY(TheMainWindow()->close());
        DestroyWindows();
        QVERIFY2(ending.elapsed() < 2000, qPrintable(QString::number(ending.elapsed())));

        driver->Release();
        QTRY_COMPARE_WITH_TIMEOUT(Win32ClosesUnderWay(), 0, 5000);
        QCOMPARE(driver->OpenHandles(), 0);
        QVERIFY2(driver->Violations().isEmpty(), qPrintable(driver->Violations().join(QStringLiteral("; "))));
        SetSerialDeviceFactory(nullptr);
    }

    // An opening that the driver holds for ten seconds, at start-up and when chosen in Setup, and
    // then one that it holds for good: the window answers throughout, says that the port is being
    // opened, another choice supersedes the hung one, and the program still closes at once.
    void heldOpeningLeavesTheWindowAnswering()
    {
        ResetModuleState();
        TTestFolder folder;
        folder.WriteProgramFile(QByteArray(64, 'p'));
        folder.WriteIni("[Setup]\nCommsPort=6\n[Ports]\nCOM7=COM7\n");
        TMessageBoxCatcher catcher;
        TDriverProfile slow;
        slow.OpenBlocksMs = 10000;
        auto driver = std::make_shared<TFakeWin32Driver>(slow);
        driver->OpensOffTheWindow = true;
        SetSerialDeviceFactory([driver](QObject* parent) { return NewWin32SerialDevice(driver, parent); });
        const QString opening = QStringLiteral("Opening COM7...");

        TGapMeter gaps;
        QElapsedTimer clock;
        clock.start();
        CreateWindows();
        TheMainWindow()->show();
        QTRY_COMPARE(TheMainWindow()->openingLabel->text(), opening);
        QVERIFY(TheMainWindow()->openingLabel->isVisible());
        // The user looks at Setup meanwhile: it says so too, and closes again.
        QString said;
        QTimer::singleShot(300, ThePortDialog(), [&] {
            said = ThePortDialog()->openingLabel->isVisible() ? ThePortDialog()->openingLabel->text() : QString();
            ThePortDialog()->accept();
        });
        TheMainWindow()->setupAction->trigger();
        QCOMPARE(said, opening);
        QVERIFY(PortOpeningEnded(20000));
        QVERIFY2(clock.elapsed() >= 9000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(PortOpen && TheMainWindow()->comm->Enabled());
        QVERIFY(!TheMainWindow()->openingLabel->isVisible());
        QVERIFY(catcher.Boxes.isEmpty());

        // Chosen in Setup: COM8 (no such port), then COM7 again, held ten seconds once more.
        ThePortDialog()->show();
        QTest::mouseClick(ThePortDialog()->portGroup->Item(7), Qt::LeftButton);
        QVERIFY(PortOpeningEnded());
        QCOMPARE(catcher.Boxes.size(), 1);
        clock.restart();
        QTest::mouseClick(ThePortDialog()->portGroup->Item(6), Qt::LeftButton);
        QTRY_COMPARE(ThePortDialog()->openingLabel->text(), opening);
        QVERIFY(PortOpeningEnded(20000));
        QVERIFY2(clock.elapsed() >= 9000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(PortOpen && TheMainWindow()->comm->Enabled());
        QVERIFY2(gaps.Longest() < 250, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(gaps.Longest())));

        // Held for good: another choice supersedes it, and the program closes at once.
        slow.OpenBlocksMs = 3600000;
        driver->SetProfile(slow);
        QTest::mouseClick(ThePortDialog()->portGroup->Item(7), Qt::LeftButton);
        QVERIFY(PortOpeningEnded());
        QTest::mouseClick(ThePortDialog()->portGroup->Item(6), Qt::LeftButton);
        QTRY_COMPARE(ThePortDialog()->openingLabel->text(), opening);
        QTest::mouseClick(ThePortDialog()->portGroup->Item(7), Qt::LeftButton);
        QVERIFY(PortOpeningEnded());
        QCOMPARE(catcher.Boxes.size(), 3);
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM8"));
        ThePortDialog()->accept();
        QElapsedTimer ending;
        ending.start();
        QVERIFY(TheMainWindow()->close());
        DestroyWindows();
        QVERIFY2(ending.elapsed() < 2000, qPrintable(QString::number(ending.elapsed())));
        QVERIFY2(gaps.Longest() < 250, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(gaps.Longest())));

        // The hung opening returns at last: its handle is closed, nobody's.
        driver->Release();
        QTRY_COMPARE_WITH_TIMEOUT(driver->OpenHandles(), 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(Win32ClosesUnderWay(), 0, 5000);
        QVERIFY2(driver->Violations().isEmpty(), qPrintable(driver->Violations().join(QStringLiteral("; "))));
        SetSerialDeviceFactory(nullptr);
    }
};

TAVRO_TEST_MAIN(TestWin32Window)
#include "test_win32_window.moc"
