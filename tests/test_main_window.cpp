/*
 * Drives the main window against a pseudo-terminal peer and a temporary program folder, from the
 * settings file through port opening to the message boxes and the settings written on close. A
 * test writes RADIO.INI first, because the windows take their port from it when they are created,
 * then calls CreateWindows and waits with PortOpeningEnded before judging PortOpen or the caught
 * boxes. Closing the window is part of what is tested: it writes the port number back, and it is
 * refused when that write fails. The module-level link state is shared between tests, so it is
 * reset before each one.
 */
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/settings/ProgramFile.h"
#include "core/update/BootSequence.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "gui/UpdaterWindow.h"
#include "tests/support/LinkPeer.h"
#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/TavroTestMain.h"
#include "tests/support/TestFolder.h"
#include "tests/support/Windows.h"
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTimer>

static const QString Title = QStringLiteral("Corvane VHF transceiver");

// Takes the number as shown in the COM name, which is one more than the CommsPort value, so
// callers pass 3 for CommsPort=2.
static QString Unavailable(int n)
{
    return QStringLiteral("The selected port COM%1 is not available, please choose another if possible or free this port "
                          "if it is in use by another application.").arg(n);
}

class TestMainWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;
    std::unique_ptr<TLinkPeer> peer;
    std::unique_ptr<TMessageBoxCatcher> catcher;

    // The absent path lies in the test's own folder, where nothing creates it, so opening one of
    // those ports fails on any machine. COM1 leads to the peer, so the bytes sent through it can
    // be read back.
    QByteArray portsSection() const
    {
        // Every port the tests name goes somewhere known: COM1 to the pseudo-terminal, the rest nowhere.
        QByteArray s = "[Ports]\nCOM1=" + peer->SlavePath().toLocal8Bit() + "\n";
        for (int n : {17, 21, 45, 256, 3})
            s += "COM" + QByteArray::number(n) + "=" + folder->Path(QStringLiteral("absent")).toLocal8Bit() + "\n";
        return s;
    }

private slots:
    // The module state is reset before anything else is built, so a port number or flag left by
    // the previous test cannot reach this one. The catcher is in place before a test creates its
    // windows, since a failed port opening already shows a box.
    void init()
    {
        ResetModuleState();
        folder = std::make_unique<TTestFolder>();
        peer = std::make_unique<TLinkPeer>();
        folder->WriteProgramFile(QByteArray(64, 'p')); // no container: "None"
        catcher = std::make_unique<TMessageBoxCatcher>();
    }

    // The windows go first, while the catcher, the peer and the folder they may still use exist.
    // The rest follows in the reverse order of init.
    void cleanup()
    {
        DestroyWindows();
        catcher.reset();
        peer.reset();
        folder.reset();
    }

    void layout()
    {
        folder->WriteIni(portsSection());
        CreateWindows();
        QCOMPARE(TheMainWindow()->windowTitle(), QStringLiteral("Corvane Tavro VHF transceiver firmware updater"));
        QCOMPARE(TheMainWindow()->geometry(), QRect(533, 200, 428, 379));
        QCOMPARE(TheMainWindow()->palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(TheMainWindow()->onlineLabel->text(), QStringLiteral("Device Offline"));
        QCOMPARE(TheMainWindow()->onlineLabel->pos(), QPoint(144, 16));
        QCOMPARE(TheMainWindow()->onlineLabel->font().family(), QStringLiteral("Arial"));
        QCOMPARE(TheMainWindow()->onlineLabel->font().pointSize(), 12);
        QVERIFY(TheMainWindow()->onlineLabel->font().bold());
        QCOMPARE(TheMainWindow()->instructions->geometry(), QRect(8, 48, 393, 257));
        const QStringList lines = TheMainWindow()->instructions->toPlainText().split(QLatin1Char('\n'));
        // A wrong count ends the test here, which keeps the indexing below within the list.
        QCOMPARE(lines.size(), 18);
        for (int i = 0; i < 18; ++i)
            QCOMPARE(lines[i], QString::fromLatin1(InstructionLines[i]));
        QCOMPARE(lines[0], QStringLiteral("Under no circumstances use this firmware update facility on a "));
        QCOMPARE(lines[10], QStringLiteral("Ensure the Tavro is swtched on - the label above must read \"Device online\"."));
        const QList<QAction*> items = TheMainWindow()->menuBar()->actions();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0]->text(), QStringLiteral("&Setup"));
        QCOMPARE(items[1]->text(), QStringLiteral("&Update Tavro"));
        QCOMPARE(items[2]->text(), QStringLiteral("&History")); // after the two, which keep their places
        // No item has a submenu, so a click on the bar triggers the action itself.
        QVERIFY(!items[0]->menu() && !items[1]->menu() && !items[2]->menu());
        QCOMPARE(TheUpdaterWindow()->windowTitle(), QStringLiteral("Tavro Firmware update"));
        QVERIFY(!TheUpdaterWindow()->isVisible());
    }

    // The number in the file counts from zero and the COM name from one: 20 gives COM21. Only the
    // low 8 bits count, so 300 is 256 + 44 and gives COM45, and -1 becomes 255 and gives COM256.
    // Text that is no number gives 0, and both 0x2F and $2F are read as hexadecimal 47.
    void portFromSettings_data()
    {
        QTest::addColumn<QByteArray>("setup"); // null: no RADIO.INI at all
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("written");
        QTest::newRow("no file") << QByteArray() << "COM1" << 0;
        QTest::newRow("20") << QByteArray("CommsPort=20") << "COM21" << 20;
        QTest::newRow("300 keeps its low 8 bits") << QByteArray("CommsPort=300") << "COM45" << 44;
        QTest::newRow("-1") << QByteArray("CommsPort=-1") << "COM256" << 255;
        QTest::newRow("text") << QByteArray("CommsPort=COM3") << "COM1" << 0;
        // COM48: a port no PC here has (Windows gives its real serial ports COM17 and on, and so
        // does Wine for this machine's).
        QTest::newRow("0x2F") << QByteArray("CommsPort=0x2F") << "COM48" << 47;
        QTest::newRow("$2F") << QByteArray("CommsPort=$2F") << "COM48" << 47;
    }

    void portFromSettings()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QString, device);
        QFETCH(int, written);
        if (!setup.isNull())
            folder->WriteIni("; kept\n[Setup]\n" + setup + "\n" + portsSection());
        TMessageBoxCatcher& boxes = *catcher;
        CreateWindows();
        QVERIFY(PortOpeningEnded());
        QCOMPARE(TheMainWindow()->comm->DeviceName, device);
        QCOMPARE(int(PortIndex), written);
        // Without a file COM1 is this machine's /dev/ttyS0, which may or may not be there.
        const bool opens = device == QLatin1String("COM1");
        if (!setup.isNull())
            QCOMPARE(PortOpen, opens);
        if (!setup.isNull() && !opens) {
            QCOMPARE(boxes.Boxes.size(), 1);
            QCOMPARE(boxes.Boxes[0].Text, Unavailable(written + 1));
        }
        QVERIFY(TheMainWindow()->close());
        // A new file has the system's line ends (CRLF on Windows); one that was there keeps its own.
        const QByteArray ini = setup.isNull() ? folder->ReadIni().replace("\r\n", "\n") : folder->ReadIni();
        // The file gets the number in use, not the text that was read: CommsPort=300 comes back as
        // 44, and $2F as 47.
        QVERIFY2(ini.contains("[Setup]\nCommsPort=" + QByteArray::number(written) + "\n"), ini.constData());
        // Only the port's value may change: the comment at the top and the [Ports] section must
        // survive the rewrite byte for byte.
        if (!setup.isNull())
            QVERIFY(ini.startsWith("; kept\n") && ini.endsWith(portsSection()));
    }

    void portFailureMessage()
    {
        folder->WriteIni("[Setup]\nCommsPort=2\n" + portsSection());
        TMessageBoxCatcher& boxes = *catcher;
        CreateWindows();
        TheMainWindow()->show();
        // Said once the opening, which runs while the window is up, has failed.
        QVERIFY(PortOpeningEnded());
        QCOMPARE(boxes.Boxes.size(), 1);
        QCOMPARE(boxes.Boxes[0].Text, Unavailable(3));
        QCOMPARE(boxes.Boxes[0].Title, Title);
        QCOMPARE(boxes.Boxes[0].Icon, QMessageBox::NoIcon);
        QVERIFY(!PortOpen);
        SendBytes(ProgramCommand, sizeof ProgramCommand); // silent
        QCOMPARE(peer->ReadFor(50), QByteArray());
    }

    void unwritableSettingsKeepTheWindowOpen_data()
    {
        QTest::addColumn<QString>("subfolder");
        QTest::newRow("plain folder") << QString();
        QTest::newRow("folder with non-ASCII letters") << QStringLiteral("Prüfstand Flugfunk Ω");
    }

    // A folder standing where RADIO.INI belongs makes writing the file fail, without relying on
    // access rights.
    void unwritableSettingsKeepTheWindowOpen()
    {
        QFETCH(QString, subfolder);
        QString programFolder = folder->Path(QString());
        if (!subfolder.isEmpty()) {
            QVERIFY(QDir(programFolder).mkpath(subfolder));
            programFolder = folder->Path(subfolder);
            // The settings are looked for beside the program file, so moving that path into the
            // subfolder moves RADIO.INI with it.
            SetProgramFilePathOverride(programFolder + QStringLiteral("/tavro-updater"));
        }
        const QString iniPath = QDir(programFolder).filePath(QStringLiteral("RADIO.INI"));
        QVERIFY(QDir(programFolder).mkpath(QStringLiteral("RADIO.INI")));
        // The folder RADIO.INI cannot be read as settings: COM1, which is the default device here.
        TMessageBoxCatcher& boxes = *catcher;
        CreateWindows();
        TheMainWindow()->show();
        QVERIFY(PortOpeningEnded());
        QVERIFY(!TheMainWindow()->close());
        QVERIFY(TheMainWindow()->isVisible());
        // The last box is taken because COM1 is not redirected here: on a machine where it cannot
        // be opened, the port message comes before this one.
        const TCaughtBox last = boxes.Boxes.back();
        QCOMPARE(last.Text, QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(iniPath) + QLatin1Char('.'));
        QCOMPARE(last.Icon, QMessageBox::Critical);
        QCOMPARE(last.Title, Title);
        // The next close tries again.
        QVERIFY(QDir(programFolder).rmdir(QStringLiteral("RADIO.INI")));
        QVERIFY(TheMainWindow()->close());
        QFile ini(iniPath);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll().replace("\r\n", "\n"), QByteArray("[Setup]\nCommsPort=0\n"));
    }

    // The port is opened with a good file, and only then does a folder take the file's place. The
    // earlier boxes are cleared, so the one counted below comes from the refused close.
    void closeKeepsThePortOpenWhenSettingsFail()
    {
        folder->WriteIni(portsSection());
        CreateWindows();
        QVERIFY(PortOpeningEnded() && PortOpen);
        QFile::remove(folder->IniPath());
        QVERIFY(QDir(folder->Path(QString())).mkpath(QStringLiteral("RADIO.INI")));
        catcher->Boxes.clear();
        QVERIFY(!TheMainWindow()->close());
        QCOMPARE(catcher->Boxes.size(), 1);
        QVERIFY(TheMainWindow()->comm->Enabled());
        // Still usable: bytes still reach the radio.
        SendBytes(ProgramCommand, sizeof ProgramCommand);
        QCOMPARE(peer->ReadExactly(6), QByteArray("\x1B\x1BPROG"));
        QDir(folder->Path(QString())).rmdir(QStringLiteral("RADIO.INI"));
        QVERIFY(TheMainWindow()->close());
        // The port is closed only once the settings are written; the refused close above left it
        // open.
        QVERIFY(!TheMainWindow()->comm->Enabled());
    }

    void updateMenuItem()
    {
        folder->WriteIni(portsSection());
        CreateWindows();
        TheMainWindow()->show();
        TheUpdaterWindow()->statusLines->setPlainText(QStringLiteral("left over"));
        // Leftovers from an earlier run, in the text and in the state, show that opening the
        // window starts both afresh: the checks below expect the first message alone and state 0.
        BootState = 6;
        bool checked = false;
        // Triggering the action does not return until the modal window is closed, so the checks
        // are queued beforehand and run from inside its event loop. A failing QVERIFY leaves only
        // the lambda, hence the flag, which is set after the last check.
        QTimer::singleShot(0, [&] {
            QVERIFY(TheUpdaterWindow()->isVisible());
            QVERIFY(TheUpdaterWindow()->isModal());
            QVERIFY(UpdaterMode);
            QCOMPARE(TheUpdaterWindow()->statusLines->toPlainText(), QStringLiteral("Switch on Tavro"));
            QCOMPARE(int(BootState), 0);
            QVERIFY(TheUpdaterWindow()->bootTimer->isActive() && TheUpdaterWindow()->queryTimer->isActive());
            checked = true;
            TheUpdaterWindow()->close();
        });
        TheMainWindow()->updateAction->trigger();
        QVERIFY(checked);
        QVERIFY(!UpdaterMode);
    }

    // Two ways out for an exception: a handler run through RunHandler, and an event delivered by
    // the application. Both must end in a box instead of leaving the call. A full stop is added
    // only where the text has none, so the second message keeps its single one.
    void escapingErrorsGoToTheErrorBox()
    {
        TMessageBoxCatcher& boxes = *catcher;
        RunHandler([] { throw std::runtime_error("Something broke"); });
        struct Thrower : QObject {
            bool event(QEvent*) override { throw std::runtime_error("From an event."); }
        } thrower;
        QCoreApplication::sendEvent(&thrower, new QEvent(QEvent::User));
        QCOMPARE(boxes.Boxes.size(), 2);
        QCOMPARE(boxes.Boxes[0].Text, QStringLiteral("Something broke."));
        QCOMPARE(boxes.Boxes[1].Text, QStringLiteral("From an event."));
        QCOMPARE(boxes.Boxes[0].Icon, QMessageBox::Critical);
        QCOMPARE(boxes.Boxes[0].Title, Title);
    }
};

TAVRO_TEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
