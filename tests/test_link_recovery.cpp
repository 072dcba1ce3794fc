// A USB adapter pulled out and plugged back in, and errors that pass: the link survives both.
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "gui/MainWindow.h"
#include "gui/PortDialog.h"
#include "gui/RadioGroup.h"
#include "gui/Startup.h"
#include "tests/support/TavroTestMain.h"
#include "tests/support/ProcessTime.h"
#include "tests/support/UpdaterRig.h"
#include "tests/support/Windows.h"
#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>

class TestLinkRecovery : public QObject {
    Q_OBJECT
    std::unique_ptr<TUpdaterRig> rig;

    void startOnline()
    {
        TRadioOptions options;
        options.StatusIntervalMs = 100;
        rig = std::make_unique<TUpdaterRig>(SmallImage(2048), options);
        QVERIFY(rig->Start());
        rig->Radio->SwitchOn();
        QTRY_COMPARE(TheMainWindow()->onlineLabel->text(), QStringLiteral("Device Online"));
    }

private slots:
    void cleanup() { rig.reset(); }

    void adapterPulledAndPluggedBackIn()
    {
        startOnline();
        QSignalSpy lost(TheMainWindow()->comm, &TComm::DeviceLost);
        rig->Unplug();
        QTRY_COMPARE(TheMainWindow()->onlineLabel->text(), QStringLiteral("Device Offline"));
        QCOMPARE(lost.size(), 1);
        QVERIFY(!TheMainWindow()->comm->Enabled());

        // Gone for a while: watched for, not spun on.
        const double before = ProcessorSeconds();
        QTest::qWait(2000);
        const double share = (ProcessorSeconds() - before) / 2.0;
        QVERIFY2(share < 0.3, qPrintable(QStringLiteral("%1% of a processor while the device is gone").arg(100 * share)));
        QCOMPARE(lost.size(), 1);

        // Back behind the same name: opened by itself, and the next status frames turn it online.
        QVERIFY(rig->Replug());
        QTRY_VERIFY_WITH_TIMEOUT(TheMainWindow()->comm->Enabled(), 3000);
        QVERIFY(PortOpen);
        QCOMPARE(TheMainWindow()->onlineLabel->text(), QStringLiteral("Device Offline"));
        rig->Radio->SwitchOn();
        QTRY_COMPARE(TheMainWindow()->onlineLabel->text(), QStringLiteral("Device Online"));
        QVERIFY(rig->Catcher->Boxes.isEmpty()); // nothing for the user to click away
        QVERIFY(TheMainWindow()->close());
    }

    // The adapter plugged in only after the program started, or after a missing port was chosen:
    // the port opens by itself; and a click on the chosen port while it is closed tries it again.
    void portThatAppearsLater_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("missing at start-up") << "start-up";
        QTest::newRow("missing when chosen") << "chosen";
        QTest::newRow("chosen again by the user") << "click";
    }

    void portThatAppearsLater()
    {
        QFETCH(QString, how);
        startOnline();
        rig->Unplug();
        QTRY_COMPARE(TheMainWindow()->onlineLabel->text(), QStringLiteral("Device Offline"));
        if (how == QLatin1String("chosen")) {
            // COM2 chosen while its device is missing; COM2 is where the adapter then appears.
            QTimer::singleShot(0, ThePortDialog(), [] {
                ThePortDialog()->portGroup->SetItemIndex(1);
                ThePortDialog()->accept();
            });
            TheMainWindow()->setupAction->trigger();
            QVERIFY(PortOpeningEnded());
            QCOMPARE(rig->Catcher->Boxes.size(), 1);
            QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM2"));
        } else {
            // The program started with the adapter out: the message at start, then nothing to do.
            DestroyWindows();
            ResetLinkState();
            rig->Catcher->Boxes.clear();
            CreateWindows();
            TheMainWindow()->show();
            QVERIFY(PortOpeningEnded());
            QCOMPARE(rig->Catcher->Boxes.size(), 1);
            QVERIFY(!TheMainWindow()->comm->Enabled());
        }
        if (how == QLatin1String("click"))
            TheMainWindow()->reconnectTimer->stop(); // the user is quicker than the watch
        QTest::qWait(1500);
        QVERIFY(!TheMainWindow()->comm->Enabled());
        QVERIFY(rig->Replug(how == QLatin1String("chosen") ? 1 : 0));
        if (how == QLatin1String("click")) {
            QTimer::singleShot(0, ThePortDialog(), [] {
                QTest::mouseClick(ThePortDialog()->portGroup->Item(0), Qt::LeftButton);
                ThePortDialog()->accept();
            });
            TheMainWindow()->setupAction->trigger();
            QVERIFY(PortOpeningEnded() && TheMainWindow()->comm->Enabled());
        }
        QTRY_VERIFY_WITH_TIMEOUT(TheMainWindow()->comm->Enabled(), 3000);
        QVERIFY(PortOpen);
        rig->Radio->SwitchOn();
        QTRY_COMPARE(TheMainWindow()->onlineLabel->text(), QStringLiteral("Device Online"));
        QCOMPARE(rig->Catcher->Boxes.size(), 1); // only the first message: nothing more to click away
        QVERIFY(TheMainWindow()->close());
    }

    void anotherPortChosenStopsTheWatch()
    {
        startOnline();
        rig->Unplug();
        QTRY_COMPARE(TheMainWindow()->onlineLabel->text(), QStringLiteral("Device Offline"));
        TheMainWindow()->comm->DeviceName = QStringLiteral("COM2"); // as the port dialog leaves it after a failed choice
        QVERIFY(rig->Replug());
        QTest::qWait(1500);
        QVERIFY(!TheMainWindow()->comm->Enabled());
        QVERIFY(!TheMainWindow()->reconnectTimer->isActive());
        QVERIFY(TheMainWindow()->close());
    }

    void passingErrorKeepsTheLink_data()
    {
        QTest::addColumn<TSerialError>("error");
        QTest::addColumn<int>("times");
        QTest::addColumn<bool>("kept");
        QTest::newRow("one read error") << TSerialError::Read << 1 << true;
        QTest::newRow("one write error") << TSerialError::Write << 1 << true;
        QTest::newRow("errors without end") << TSerialError::Read << 20 << false;
        QTest::newRow("resource gone") << TSerialError::DeviceGone << 1 << false;
    }

    void passingErrorKeepsTheLink()
    {
        QFETCH(TSerialError, error);
        QFETCH(int, times);
        QFETCH(bool, kept);
        startOnline();
        for (int i = 0; i < times; ++i)
            TheMainWindow()->comm->PortError(error);
        QTest::qWait(50);
        QCOMPARE(TheMainWindow()->comm->Enabled(), kept);
        QCOMPARE(TheMainWindow()->onlineLabel->text(), kept ? QStringLiteral("Device Online") : QStringLiteral("Device Offline"));
        if (kept) {
            // Still talking: the radio's greeting, once taken into its bootloader, answers.
            const int before = rig->Radio->ProgramCommands;
            const std::uint8_t command[] = {0x1B, 0x1B, 'P', 'R', 'O', 'G'};
            SendBytes(command, sizeof command);
            QTRY_COMPARE(rig->Radio->ProgramCommands, before + 1);
        } else {
            // The device is still there: the watch opens it again by itself.
            QTRY_VERIFY_WITH_TIMEOUT(TheMainWindow()->comm->Enabled(), 3000);
        }
        QVERIFY(TheMainWindow()->close());
    }
};

TAVRO_TEST_MAIN(TestLinkRecovery)
#include "test_link_recovery.moc"
