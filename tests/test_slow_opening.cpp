// Ports whose opening takes seconds or never returns (a Bluetooth port connecting to its partner,
// a driver that hangs), held by the test inside the system's open() on Linux: the window answers
// throughout, says that the port is being opened, and a later choice or a close is never held.
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "tests/support/GapMeter.h"
#include "tests/support/LinkPeer.h"
#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/SlowOpen.h"
#include "tests/support/TavroTestMain.h"
#include "tests/support/TestFolder.h"
#include "tests/support/Windows.h"
#include "gui/RadioGroup.h"
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPort>

class TestSlowOpening : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;
    std::unique_ptr<TLinkPeer> com1;
    std::unique_ptr<TLinkPeer> com2;
    std::unique_ptr<TMessageBoxCatcher> catcher;

    // COM1 and COM2 are pseudo-terminals; the program starts on COM1.
    void start()
    {
        folder->WriteIni("[Setup]\nCommsPort=0\n[Ports]\nCOM1=" + com1->SlavePath().toLocal8Bit() + "\nCOM2=" +
                         com2->SlavePath().toLocal8Bit() + "\n");
        CreateWindows();
        TheMainWindow()->show();
        QVERIFY(PortOpeningEnded() && PortOpen);
        ThePortDialog()->show();
    }

    static void click(int item) { QTest::mouseClick(ThePortDialog()->portGroup->Item(item), Qt::LeftButton); }

    static bool reaches(TLinkPeer& peer, char byte)
    {
        const std::uint8_t b[] = {std::uint8_t(byte)};
        SendBytes(b, 1);
        return peer.ReadExactly(1) == QByteArray(1, byte);
    }

    // Nobody holds the device any more: another program can open it.
    static bool deviceFree(const QString& path)
    {
        QSerialPort other;
        other.setPortName(path);
        const bool opened = other.open(QIODevice::ReadWrite);
        other.close();
        return opened;
    }

private slots:
    void init()
    {
        ResetModuleState();
        folder = std::make_unique<TTestFolder>();
        folder->WriteProgramFile(QByteArray(64, 'p'));
        com1 = std::make_unique<TLinkPeer>();
        com2 = std::make_unique<TLinkPeer>(1);
        catcher = std::make_unique<TMessageBoxCatcher>();
    }

    void cleanup()
    {
        ReleaseOpenings();
        DestroyWindows();
        catcher.reset();
        com1.reset();
        com2.reset();
        folder.reset();
    }

    // Ten seconds inside the opening: the choice takes effect at once, both windows say what is
    // going on, the user can work meanwhile, and the port is online when the opening returns.
    void tenSecondsToOpen()
    {
        start();
        HoldOpenings(com2->SlavePath(), 10000);
        TGapMeter gaps;
        QElapsedTimer clock;
        clock.start();
        click(1);
        QCOMPARE(int(PortIndex), 1);
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM2"));
        QVERIFY(!PortOpen && !TheMainWindow()->comm->Enabled());
        QTRY_COMPARE(OpeningsHeldNow(), 1);
        QVERIFY(!LastOpeningOnHoldersThread());
        const QString opening = QStringLiteral("Opening COM2...");
        QTRY_COMPARE(ThePortDialog()->openingLabel->text(), opening);
        QVERIFY(ThePortDialog()->openingLabel->isVisible());
        QCOMPARE(TheMainWindow()->openingLabel->text(), opening);
        QVERIFY(TheMainWindow()->openingLabel->isVisible());
        if (qEnvironmentVariableIsSet("TAVRO_SHOTS")) {
            TheMainWindow()->grab().save(qEnvironmentVariable("TAVRO_SHOTS") + QStringLiteral("/main-window-opening.png"));
            ThePortDialog()->grab().save(qEnvironmentVariable("TAVRO_SHOTS") + QStringLiteral("/port-dialog-opening.png"));
        }
        // The dialog closes with OK meanwhile; the main window still says it.
        QTest::mouseClick(ThePortDialog()->okButton, Qt::LeftButton);
        QVERIFY(!ThePortDialog()->isVisible());
        QVERIFY(TheMainWindow()->openingLabel->isVisible());
        QVERIFY(PortOpeningEnded(20000));
        QVERIFY2(clock.elapsed() >= 9000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(gaps.Longest() < 250, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(gaps.Longest())));
        QVERIFY(PortOpen && TheMainWindow()->comm->Enabled());
        QVERIFY(!TheMainWindow()->openingLabel->isVisible() && TheMainWindow()->openingLabel->text().isEmpty());
        QVERIFY(catcher->Boxes.isEmpty());
        QVERIFY(reaches(*com2, 's'));
    }

    // A port chosen while the first choice's opening hangs: only the last choice opens, and the first
    // one's port, when its opening returns at last, is closed where it was opened.
    void secondChoiceSupersedesTheFirst()
    {
        start();
        HoldOpenings(com2->SlavePath(), -1);
        click(1);
        QTRY_COMPARE(OpeningsHeldNow(), 1);
        click(0);
        QVERIFY(PortOpeningEnded());
        QVERIFY(PortOpen && TheMainWindow()->comm->Enabled());
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM1"));
        QVERIFY(reaches(*com1, 'a'));
        QCOMPARE(OpeningsHeldNow(), 1);
        ReleaseOpenings();
        QTRY_VERIFY(deviceFree(com2->SlavePath()));
        QTest::qWait(200); // the first opening's outcome, had it been taken, would have come by now
        QVERIFY(TheMainWindow()->comm->Enabled());
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM1"));
        QVERIFY(catcher->Boxes.isEmpty());
        QVERIFY(!TheMainWindow()->openingLabel->isVisible());
        QVERIFY(reaches(*com1, 'b'));
    }

    // The same port chosen again while its earlier opening is still under way: the earlier one
    // is waited for (the device is locked until it has ended), then the port opens once more.
    void samePortChosenAgainWhileItOpens()
    {
        start();
        HoldOpenings(com2->SlavePath(), 1500);
        click(1);
        QTRY_COMPARE(OpeningsHeldNow(), 1);
        click(0);
        click(1);
        QVERIFY(PortOpeningEnded(20000));
        QVERIFY(PortOpen && TheMainWindow()->comm->Enabled());
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM2"));
        QVERIFY2(catcher->Boxes.isEmpty(), catcher->Boxes.isEmpty() ? "" : qPrintable(catcher->Boxes[0].Text));
        QVERIFY(reaches(*com2, 'c'));
    }

    // An opening that never returns keeps nothing else from working: another port, and the close.
    void hungOpeningHoldsNoClose()
    {
        start();
        HoldOpenings(com2->SlavePath(), -1);
        click(1);
        QTRY_COMPARE(OpeningsHeldNow(), 1);
        QTest::mouseClick(ThePortDialog()->okButton, Qt::LeftButton);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(TheMainWindow()->close());
        DestroyWindows();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(folder->ReadIni().startsWith("[Setup]\nCommsPort=1\n"));
        QVERIFY(catcher->Boxes.isEmpty());
        ReleaseOpenings();
        QTRY_VERIFY(deviceFree(com2->SlavePath()));
    }
};

TAVRO_TEST_MAIN(TestSlowOpening)
#include "test_slow_opening.moc"
