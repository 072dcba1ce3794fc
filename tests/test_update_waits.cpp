// What the user and the radio can do while the updater waits for the radio: each event against
// each wait, and the two hangs that nested waits once allowed.
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/update/BootSequence.h"
#include "core/update/ReplyWait.h"
#include "gui/Gauge.h"
#include "gui/MainWindow.h"
#include "gui/PortDialog.h"
#include "gui/RadioGroup.h"
#include "gui/UpdaterWindow.h"
#include "tests/support/TavroTestMain.h"
#include "tests/support/UpdaterRig.h"
#include "tests/support/Windows.h"
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

class TestUpdateWaits : public QObject {
    Q_OBJECT
    std::unique_ptr<TUpdaterRig> rig;
    QByteArray image = SmallImage(8 * 1024 + 300);

    void start(const TRadioOptions& options = TRadioOptions())
    {
        TRadioOptions o = options;
        o.StatusIntervalMs = 100;
        rig = std::make_unique<TUpdaterRig>(image, o);
        QVERIFY(rig->Start());
        // RADIO.INI now holds a port the program does not use: only its own write puts COM1 back.
        QByteArray ini = rig->Folder->ReadIni();
        ini.replace("CommsPort=0", "CommsPort=9");
        rig->Folder->WriteIni(ini);
    }

    // What a user, the radio or the link does; run from inside a wait.
    void act(const QString& event)
    {
        if (event == QLatin1String("click")) {
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            TheUpdaterWindow()->onUpdateNow(); // even a click that got through is refused
        } else if (event == QLatin1String("close")) {
            TheUpdaterWindow()->close();
        } else if (event == QLatin1String("escape")) {
            QTest::keyClick(TheUpdaterWindow(), Qt::Key_Escape);
        } else if (event == QLatin1String("reopen")) {
            TheMainWindow()->updateAction->trigger();
        } else if (event == QLatin1String("setup")) {
            QTimer::singleShot(0, ThePortDialog(), [] { ThePortDialog()->accept(); });
            TheMainWindow()->setupAction->trigger();
            ThePortDialog()->portGroup->SetItemIndex(1); // COM2, which is not there
        } else if (event == QLatin1String("main closed")) {
            TheMainWindow()->close();
        } else if (event == QLatin1String("radio off")) {
            rig->Radio->SwitchOff();
        } else if (event == QLatin1String("link dropped")) {
            rig->Radio->DropLink();
        }
    }

    int acknowledged() const
    {
        int n = 0;
        for (const TWriteRecord& w : rig->Radio->Writes)
            n += w.Reply == 0x0D;
        return n;
    }

private slots:
    void cleanup()
    {
        rig.reset();
    }

    void eventsDuringAWait_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("lines");  // the status area once the wait's handler has returned
        QTest::addColumn<bool>("updaterOpen");   // the updater window is still up after it
        QTest::addColumn<int>("acknowledged");   // blocks the radio took; -1: every block
        const QStringList ready = {QStringLiteral("Ready to program")};
        const QStringList unread = {QStringLiteral("Cannot read from device. Please try again."),
                                    QStringLiteral("Ready to program")};
        QTest::newRow("query: click on Update now") << "query" << "click" << ready << true << 0;
        QTest::newRow("query: close") << "query" << "close" << ready << false << 0;
        QTest::newRow("query: Escape") << "query" << "escape" << ready << false << 0;
        QTest::newRow("query: reopen from the menu") << "query" << "reopen" << ready << true << 0;
        QTest::newRow("query: Setup with another port") << "query" << "setup" << ready << true << 0;
        QTest::newRow("query: main window closed") << "query" << "main closed" << ready << false << 0;
        QTest::newRow("query: radio switched off") << "query" << "radio off" << unread << true << 0;
        QTest::newRow("query: link dropped") << "query" << "link dropped" << unread << true << 0;
        const QStringList written = SuccessLines + QStringList{CheckedUnnamed};
        QTest::newRow("transfer: click on Update now") << "transfer" << "click" << written << true << -1;
        // A close during the transfer asks; the transfer goes on meanwhile. The answer is given while
        // the next block is on the wire.
        QTest::newRow("transfer: close, Stop") << "transfer" << "close/Stop" << FailedLines << false << 3;
        QTest::newRow("transfer: close, Continue") << "transfer" << "close/Continue" << written << true << -1;
        QTest::newRow("transfer: close, no answer") << "transfer" << "close" << written << true << -1;
        QTest::newRow("transfer: Escape, Stop") << "transfer" << "escape/Stop" << FailedLines << false << 3;
        QTest::newRow("transfer: Escape, Continue") << "transfer" << "escape/Continue" << written << true << -1;
        QTest::newRow("transfer: reopen from the menu") << "transfer" << "reopen" << written << true << -1;
        QTest::newRow("transfer: Setup with another port") << "transfer" << "setup" << written << true << -1;
        QTest::newRow("transfer: main window closed, Stop") << "transfer" << "main closed/Stop" << FailedLines << false << 3;
        QTest::newRow("transfer: main window closed, Continue") << "transfer" << "main closed/Continue" << written << true << -1;
        QTest::newRow("transfer: radio switched off") << "transfer" << "radio off" << FailedLines << true << 1;
        QTest::newRow("transfer: link dropped") << "transfer" << "link dropped" << FailedLines << true << 1;
        // The check after the last block: a close ends it (the write stands, no question), and a
        // radio that keeps quiet for it lets the check run to its time-out.
        const QStringList stopped = SuccessLines + QStringList{QStringLiteral("Not checked: the check was stopped.")};
        const QStringList unanswered = SuccessLines + QStringList{QStringLiteral("Not checked: the radio did not answer. To see its version, restart it and open the update window.")};
        const QStringList lost = SuccessLines + QStringList{QStringLiteral("Not checked: the port's device went away during the check.")};
        QTest::newRow("check: click on Update now") << "check" << "click" << written << true << -1;
        QTest::newRow("check: close") << "check" << "close" << stopped << false << -1;
        QTest::newRow("check: Escape") << "check" << "escape" << stopped << false << -1;
        QTest::newRow("check: reopen from the menu") << "check" << "reopen" << written << true << -1;
        QTest::newRow("check: Setup with another port") << "check" << "setup" << written << true << -1;
        QTest::newRow("check: main window closed") << "check" << "main closed" << stopped << false << -1;
        QTest::newRow("check: radio switched off") << "check" << "radio off" << unanswered << true << -1;
        QTest::newRow("check: link dropped") << "check" << "link dropped" << lost << true << -1;
    }

    void eventsDuringAWait()
    {
        QFETCH(QString, wait);
        QFETCH(QString, event);
        const QString answer = event.section(QLatin1Char('/'), 1);
        event = event.section(QLatin1Char('/'), 0, 0);
        const bool closes = answer == QLatin1String("Stop") || wait != QLatin1String("transfer");
        QFETCH(QStringList, lines);
        QFETCH(bool, updaterOpen);
        QFETCH(int, acknowledged);
        TRadioOptions options;
        // Its answer would otherwise be on its way before the close is seen.
        options.SilentAfterWrite = wait == QLatin1String("check") &&
                                   (event == QLatin1String("close") || event == QLatin1String("escape") || event == QLatin1String("main closed"));
        start(options);
        // The radio's handler runs inside the updater's wait: the command has arrived, the answer
        // has not gone out yet.
        bool fired = false;
        bool busyWhenFired = false;
        QString asked;
        bool questionGone = true;
        connect(rig->Radio.get(), &TVirtualRadio::CommandArrived, this, [&](char command, int number) {
            if (command == 'W' && number == 3 && fired) {
                QMessageBox* box = TheUpdaterWindow()->stopQuestion();
                asked = box ? box->text() : QString();
                for (QAbstractButton* b : box ? box->buttons() : QList<QAbstractButton*>())
                    if (b->text() == answer)
                        b->click();
            }
            const char waitedFor = wait == QLatin1String("transfer") ? 'W' : 'R';
            const int at = wait == QLatin1String("query") ? 1 : 2;
            if (fired || command != waitedFor || number != at)
                return;
            fired = true;
            busyWhenFired = TheUpdaterWindow()->busy();
            act(event);
        });
        QStringList seen;
        bool openAfter = false;
        rig->WithUpdaterWindow([&] {
            rig->Radio->SwitchOn();
            QTRY_VERIFY_WITH_TIMEOUT(TheUpdaterWindow()->updateNowButton->isEnabled() || !TheUpdaterWindow()->isVisible(), 8000);
            if (wait != QLatin1String("query")) {
                QCOMPARE(rig->Lines(), QStringList{QStringLiteral("Ready to program")});
                QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            }
            seen = rig->Lines();
            QTRY_VERIFY(!WaitInProgress());
            QTest::qWait(50); // a close put off until the wait returned has had its turn
            openAfter = TheUpdaterWindow()->isVisible();
            questionGone = !TheUpdaterWindow()->stopQuestion();
        });
        QVERIFY(questionGone);
        if (wait == QLatin1String("transfer") && event != QLatin1String("click") && event != QLatin1String("reopen") &&
            event != QLatin1String("setup") && !event.startsWith(QLatin1String("radio")) && !event.startsWith(QLatin1String("link")))
            QCOMPARE(asked, QStringLiteral("An update is in progress. Stop it? The radio then keeps its bootloader and must be programmed again."));
        QVERIFY(fired);
        QVERIFY(busyWhenFired);
        QCOMPARE(seen, lines);
        QCOMPARE(openAfter, updaterOpen);
        QCOMPARE(this->acknowledged(), acknowledged < 0 ? int(rig->Radio->Writes.size()) : acknowledged);
        if (acknowledged < 0)
            QVERIFY(rig->FlashHoldsImage());
        if (wait == QLatin1String("query") && lines == QStringList{QStringLiteral("Ready to program")})
            QCOMPARE(TheUpdaterWindow()->applicationLabel->text(), QStringLiteral("Application in unit: TAVRO"));
        QVERIFY(!UpdaterMode);
        if (event == QLatin1String("setup")) {
            // Never under the wait, and not afterwards either: the dialog it was chosen in is gone.
            QTest::qWait(200);
            QCOMPARE(int(PortIndex), 0);
            QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM1"));
            QVERIFY(TheMainWindow()->comm->Enabled());
            QCOMPARE(rig->Catcher->Boxes.size(), 0);
        }
        if (event == QLatin1String("main closed") && closes) {
            QTRY_VERIFY(!TheMainWindow()->isVisible());
            QVERIFY(rig->Folder->ReadIni().startsWith("[Setup]\nCommsPort=0\n"));
            QVERIFY(!TheMainWindow()->comm->Enabled());
        } else {
            QVERIFY(TheMainWindow()->isVisible());
            QVERIFY(TheMainWindow()->close());
        }
    }

    // Closed within half a second of the bootloader's "#": the query does not start unseen, and
    // whatever the main window offers next acts at once.
    void closedBeforeTheQuery_data()
    {
        QTest::addColumn<QString>("event");
        for (const char* e : {"nothing", "reopen", "setup", "main closed", "radio off", "link dropped"})
            QTest::newRow(e) << QString::fromLatin1(e);
    }

    void closedBeforeTheQuery()
    {
        QFETCH(QString, event);
        start();
        rig->WithUpdaterWindow([&] {
            rig->Radio->SwitchOn();
            QTRY_VERIFY(BootState >= 4);
            QVERIFY(BootState < 6);
            TheUpdaterWindow()->close();
            QVERIFY(!TheUpdaterWindow()->isVisible());
        });
        QTest::qWait(700); // the query timer has ticked meanwhile
        QVERIFY(!WaitInProgress());
        QCOMPARE(rig->Radio->ReadCommands, 0);
        if (event == QLatin1String("reopen")) {
            bool closed = false;
            rig->WithUpdaterWindow([&] {
                QCOMPARE(rig->Lines(), QStringList{QStringLiteral("Switch on Tavro")});
                TheUpdaterWindow()->close();
                closed = !TheUpdaterWindow()->isVisible();
            });
            QVERIFY(closed);
            // A fresh showing after the radio restarts identifies it.
            rig->Radio->SwitchOff();
            rig->WithUpdaterWindow([&] {
                rig->Radio->SwitchOn();
                QTRY_COMPARE_WITH_TIMEOUT(rig->Lines(), QStringList{QStringLiteral("Ready to program")}, 5000);
            });
            QCOMPARE(rig->Radio->ReadCommands, 1);
        } else if (event != QLatin1String("nothing")) {
            act(event);
        }
        if (event == QLatin1String("setup"))
            QCOMPARE(int(PortIndex), 1);
        if (event == QLatin1String("main closed")) {
            QVERIFY(!TheMainWindow()->isVisible());
            QVERIFY(rig->Folder->ReadIni().startsWith("[Setup]\nCommsPort=0\n"));
        } else {
            QVERIFY(TheMainWindow()->close());
        }
    }

    // "Update now" kept enabled from an earlier showing, clicked while the query waits for a
    // radio at 9600 baud: the query ends as it would have, and nothing is written.
    void updateNowDuringTheQuery_data()
    {
        QTest::addColumn<bool>("container");
        QTest::newRow("with a container") << true;
        QTest::newRow("no container") << false;
    }

    void updateNowDuringTheQuery()
    {
        QFETCH(bool, container);
        TRadioOptions options;
        options.Paced = true;
        start(options);
        rig->WithUpdaterWindow([&] {
            rig->Radio->SwitchOn();
            QTRY_VERIFY_WITH_TIMEOUT(TheUpdaterWindow()->updateNowButton->isEnabled(), 8000);
        });
        rig->Radio->SwitchOff();
        if (!container)
            rig->Folder->WriteProgramFile(QByteArray(100, 'p'));
        int clicks = 0;
        QTimer clicker;
        connect(&clicker, &QTimer::timeout, this, [&] {
            if (!TheUpdaterWindow()->busy())
                return;
            ++clicks;
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            TheUpdaterWindow()->onUpdateNow();
        });
        clicker.start(20);
        rig->WithUpdaterWindow([&] {
            QVERIFY(TheUpdaterWindow()->updateNowButton->isEnabled());
            rig->Radio->SwitchOn();
            QTRY_COMPARE_WITH_TIMEOUT(rig->Lines(), QStringList{QStringLiteral("Ready to program")}, 8000);
            clicker.stop();
            QCOMPARE(TheUpdaterWindow()->installedVersionLabel->text(), QStringLiteral("Version: 1.00.0"));
            QVERIFY(TheUpdaterWindow()->updateNowButton->isEnabled());
            QCOMPARE(int(BootState), 6);
            QVERIFY(TheUpdaterWindow()->bootTimer->isActive() && TheUpdaterWindow()->queryTimer->isActive());
        });
        QVERIFY(clicks >= 3);
        QCOMPARE(rig->Radio->Writes.size(), 0);
        QVERIFY(TheMainWindow()->close());
    }
};

TAVRO_TEST_MAIN(TestUpdateWaits)
#include "test_update_waits.moc"
