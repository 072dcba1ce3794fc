// The whole update, driven as a user drives it, against the virtual radio over a pseudo-terminal.
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/update/BootSequence.h"
#include "core/update/TavroConstants.h"
#include "gui/Gauge.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "gui/UpdaterWindow.h"
#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/TavroTestMain.h"
#include "tests/support/TestFolder.h"
#include "tests/support/Windows.h"
#include "tools/pack/PackContainer.h"
#include "tools/radio/VirtualRadio.h"
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>

// Compared as a whole list, so order and number of lines count too. The version in the last line
// is the one the radio reports after the write.
static const QStringList SuccessLines = {
    QStringLiteral("Sending new Tavro firmware..."), QStringLiteral("New Firmware is loaded."),
    QStringLiteral("Finished..."), QStringLiteral("Disconnect RS232 link from device"),
    QStringLiteral("and restart device to verify operation."), QStringLiteral("Repeat programming if required."),
    QStringLiteral("Checked: the radio reports TAVRO 2.10.4.")};

// An empty status area gives a list with one empty string, not an empty list.
static QStringList Lines()
{
    return TheUpdaterWindow()->statusLines->toPlainText().split(QLatin1Char('\n'));
}

// Each test runs against a virtual radio and works the real windows, which reach it through COM1
// of the test's ini file. The updater window is modal, so its steps run as a script inside that
// window's event loop. A click on the update button returns only when the transfer has ended,
// which is why the results are checked right after it; whatever must happen during a transfer
// hangs on the radio's WriteHandled signal.
class TestUpdate : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;
    std::unique_ptr<TVirtualRadio> radio;
    std::unique_ptr<TMessageBoxCatcher> catcher;
    // The plain firmware, read once: init() packs it into the program file and fullUpdate()
    // compares the flash with it.
    QByteArray image;

    // The order matters: the radio has to run before its path can go into the ini file, and the
    // windows open the port that the file names.
    void start(const TRadioOptions& options = TRadioOptions())
    {
        TRadioOptions o = options;
        // 1000 ms is taken to mean that the test did not choose an interval, and becomes 100 so
        // that status frames come sooner; any other value is kept.
        o.StatusIntervalMs = options.StatusIntervalMs == 1000 ? 100 : options.StatusIntervalMs;
        radio = std::make_unique<TVirtualRadio>(o);
        QVERIFY(radio->Start());
        folder->WriteIni("[Setup]\nCommsPort=0\n[Ports]\nCOM1=" + radio->SlavePath().toLocal8Bit() + "\n");
        CreateWindows();
        TheMainWindow()->show();
        QVERIFY(PortOpeningEnded() && PortOpen);
    }

    // Opens the updater window from the menu and runs the script inside its modal loop.
    void withUpdaterWindow(const std::function<void()>& script)
    {
        bool ran = false;
        // Queued before the trigger below, which does not return until the window closes. A failed
        // check in the script leaves only the script, so the close still follows and ends the
        // modal loop.
        QTimer::singleShot(0, [&] {
            script();
            ran = true;
            TheUpdaterWindow()->close();
        });
        TheMainWindow()->updateAction->trigger();
        QVERIFY(ran);
        QVERIFY(!UpdaterMode);
    }

    // The radio switched on while the window waits: the bootloader comes up and is identified.
    static void switchOnAndWaitForReady(TVirtualRadio& r)
    {
        // Where the button is still enabled from an earlier showing, the wait below ends at once,
        // so such a caller has to see it disabled first.
        r.SwitchOn();
        QTRY_VERIFY_WITH_TIMEOUT(TheUpdaterWindow()->updateNowButton->isEnabled(), 5000);
    }

private slots:
    void initTestCase()
    {
        QFile f(QStringLiteral(TAVRO_DEMO_IMAGE_PATH));
        QVERIFY(f.open(QIODevice::ReadOnly));
        image = f.readAll();
        // The rows of failures_data() count on an image that needs 80 write packets; a smaller one
        // would not reach their last block.
        QVERIFY(image.size() > 80 * 1024);
    }

    void init()
    {
        ResetModuleState();
        folder = std::make_unique<TTestFolder>();
        const std::vector<std::uint8_t> plain(image.begin(), image.end());
        const std::vector<std::uint8_t> container = pack::MakeContainer(plain, TavroImageKey1, TavroImageKey2);
        // The filler bytes in front put the container at offset 5000, so it has to be found in the
        // file.
        folder->WriteProgramFile(QByteArray(5000, 'p') +
                                 QByteArray(reinterpret_cast<const char*>(container.data()), static_cast<int>(container.size())));
        catcher = std::make_unique<TMessageBoxCatcher>();
    }

    void cleanup()
    {
        // The windows go first, while the radio, the folder and the message box catcher they work
        // with still exist.
        DestroyWindows();
        radio.reset();
        catcher.reset();
        folder.reset();
    }

    void statusFramesTurnTheLabelOnline()
    {
        start();
        QCOMPARE(TheMainWindow()->onlineLabel->text(), QStringLiteral("Device Offline"));
        radio->SwitchOn();
        QTRY_COMPARE(TheMainWindow()->onlineLabel->text(), QStringLiteral("Device Online"));
        radio->SwitchOff();
        // Three status intervals without a frame: the label stays online after the radio falls
        // silent.
        QTest::qWait(300);
        QCOMPARE(TheMainWindow()->onlineLabel->text(), QStringLiteral("Device Online"));
    }

    void fullUpdate()
    {
        start();
        QCOMPARE(TheUpdaterWindow()->carriedVersionLabel->text(), QStringLiteral("2.10.4"));
        // Kept because blocks that are skipped must still hold these bytes afterwards.
        const QByteArray before = radio->Flash();
        QStringList gaugeTexts;
        // Sampled from inside the transfer, at the fortieth packet, as the gauge shows 100% by the
        // time the click returns.
        connect(radio.get(), &TVirtualRadio::WriteHandled, this, [&](int n) {
            if (n == 40)
                gaugeTexts << TheUpdaterWindow()->gauge->text();
        });
        withUpdaterWindow([&] {
            QCOMPARE(Lines(), QStringList{QStringLiteral("Switch on Tavro")});
            switchOnAndWaitForReady(*radio);
            QCOMPARE(TheUpdaterWindow()->applicationLabel->text(), QStringLiteral("Application in unit: TAVRO"));
            QCOMPARE(TheUpdaterWindow()->installedVersionLabel->text(), QStringLiteral("Version: 1.00.0"));
            QCOMPARE(Lines(), QStringList{QStringLiteral("Ready to program")});
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            QCOMPARE(Lines(), SuccessLines);
            QCOMPARE(TheUpdaterWindow()->gauge->Progress(), int(image.size()));
            QCOMPARE(TheUpdaterWindow()->gauge->MaxValue(), int(image.size()));
            QCOMPARE(TheUpdaterWindow()->gauge->text(), QStringLiteral("100%"));
            // A finished transfer leaves the sequence at rest: the button off, both timers stopped
            // and the boot state at 0.
            QVERIFY(!TheUpdaterWindow()->updateNowButton->isEnabled());
            QVERIFY(!TheUpdaterWindow()->bootTimer->isActive() && !TheUpdaterWindow()->queryTimer->isActive());
            QCOMPARE(int(BootState), 0);
        });
        // While blocks were going out the gauge told the time left.
        QCOMPARE(gaugeTexts.size(), 1);
        QVERIFY2(gaugeTexts[0].contains(QLatin1String("left")), qPrintable(gaugeTexts[0]));
        // Block for block: what the image holds, and blocks of only 0xFF left as they were.
        const QByteArray flash = radio->Flash();
        // 262144 is 256 blocks of 1024 bytes. Filling up with 0xFF gives the expected tail of the
        // last partial block and makes the blocks after the image count as blank.
        const QByteArray padded = image + QByteArray(262144 - image.size(), char(0xFF));
        int sent = 0;
        for (int b = 0; b < 256; ++b) {
            const QByteArray want = padded.mid(b * 1024, 1024);
            if (want == QByteArray(1024, char(0xFF)))
                QCOMPARE(flash.mid(b * 1024, 1024), before.mid(b * 1024, 1024));
            else {
                QCOMPARE(flash.mid(b * 1024, 1024), want);
                ++sent;
            }
        }
        // As many packets as non-blank blocks, so none was sent twice.
        QCOMPARE(radio->Writes.size(), sent);

        // Switched off and on in a new showing, the radio reports the new firmware.
        radio->SwitchOff();
        withUpdaterWindow([&] {
            QVERIFY(!TheUpdaterWindow()->updateNowButton->isEnabled());
            switchOnAndWaitForReady(*radio);
            QCOMPARE(TheUpdaterWindow()->installedVersionLabel->text(), QStringLiteral("Version: 2.10.4"));
        });
    }

    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("writes");      // write packets the radio received
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("gauge");       // where the block before the failing one starts
        const QStringList failed = {QStringLiteral("Sending new Tavro firmware..."),
                                    QStringLiteral("Program write failed - please repeat")};
        // The demo image leaves blocks 10, 11, 12 and 40 out: packet 40 is block 43, packet 80 block 83.
        QTest::newRow("refused at the first block") << "refuse 1" << 1 << failed << 0;
        // The gauge stays at the start of the last accepted block: packet 40 is block 43, so block
        // 42 gives 42 * 1024 = 43008.
        QTest::newRow("refused at a middle block") << "refuse 40" << 40 << failed << 42 * 1024;
        QTest::newRow("refused at the last block") << "refuse 80" << 80 << failed << 82 * 1024;
        QTest::newRow("silent at a block: the time-out") << "silent 2" << 2 << failed << 0;
        QTest::newRow("link dropped mid-transfer") << "drop 3" << 3 << failed << 1024;
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(int, writes);
        QFETCH(QStringList, lines);
        QFETCH(int, gauge);
        // The fault is a word and a packet number: "refuse 40" gives k = 40.
        const int k = fault.section(QLatin1Char(' '), 1).toInt();
        TRadioOptions options;
        if (fault.startsWith(QLatin1String("refuse")))
            options.RefuseAt = k;
        else if (fault.startsWith(QLatin1String("silent")))
            options.SilentAt = k;
        else
            options.DropAt = k;
        start(options);
        withUpdaterWindow([&] {
            switchOnAndWaitForReady(*radio);
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            QCOMPARE(Lines(), lines);
            QCOMPARE(TheUpdaterWindow()->gauge->Progress(), gauge);
            QVERIFY(!TheUpdaterWindow()->updateNowButton->isEnabled());
            QCOMPARE(int(BootState), 0);
        });
        QCOMPARE(radio->Writes.size(), writes);
        QTest::qWait(100);
        QCOMPARE(radio->Writes.size(), writes); // nothing more was sent
        QVERIFY(TheMainWindow()->close()); // closing works whatever became of the link
    }

    void shortReplyToTheQuery()
    {
        TRadioOptions options;
        options.ShortRead = 100;
        start(options);
        // A close asked for while the query waits is carried out once the query has ended. The
        // query's wait is a nested event loop: the close has to come from an event inside it.
        bool visibleAfterClose = false;
        // Polls until the updater is busy, then asks for the close; the timer stops itself first,
        // so the close is asked for only once.
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (!TheUpdaterWindow()->busy())
                return;
            closer.stop();
            TheUpdaterWindow()->close();
            visibleAfterClose = TheUpdaterWindow()->isVisible();
        });
        closer.start(10);
        withUpdaterWindow([&] {
            // A marker text: a failed query must leave this label alone, whereas the version label
            // is expected to be empty.
            TheUpdaterWindow()->applicationLabel->setText(QStringLiteral("earlier"));
            radio->SwitchOn();
            QTRY_VERIFY_WITH_TIMEOUT(TheUpdaterWindow()->updateNowButton->isEnabled(), 8000);
            // The failed read does not bar programming: the button is enabled and the ready line
            // follows the error.
            QCOMPARE(Lines(), (QStringList{QStringLiteral("Cannot read from device. Please try again."),
                                           QStringLiteral("Ready to program")}));
            QCOMPARE(TheUpdaterWindow()->applicationLabel->text(), QStringLiteral("earlier"));
            QCOMPARE(TheUpdaterWindow()->installedVersionLabel->text(), QString());
            // The close that was put off happens by itself, before withUpdaterWindow() gets to its
            // own.
            QTRY_VERIFY(!TheUpdaterWindow()->isVisible());
        });
        QVERIFY(visibleAfterClose);
    }

    void bootloaderThatNeverAnswers()
    {
        TRadioOptions options;
        options.NoHash = true;
        start(options);
        withUpdaterWindow([&] {
            radio->SwitchOn();
            // The pause starts only after the radio has received the program command, so the
            // missing answer is what holds the sequence below state 4.
            QTRY_COMPARE(radio->ProgramCommands, 1);
            QTest::qWait(1200);
            QCOMPARE(Lines(), QStringList{QStringLiteral("Switch on Tavro")});
            QVERIFY(!TheUpdaterWindow()->updateNowButton->isEnabled());
            QVERIFY(BootState < 4);
        });
    }

    void noiseAndSecondGreetingAreIgnored()
    {
        TRadioOptions options;
        options.Noise = true;
        options.RegreetInBoot = true;
        start(options);
        withUpdaterWindow([&] {
            switchOnAndWaitForReady(*radio);
            QCOMPARE(Lines(), QStringList{QStringLiteral("Ready to program")});
            // The second greeting must not draw a second program command.
            QCOMPARE(radio->ProgramCommands, 1);
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            QCOMPARE(Lines(), SuccessLines);
        });
    }

    void updateBeforeTheBootloaderIsActive()
    {
        start();
        withUpdaterWindow([&] {
            switchOnAndWaitForReady(*radio);
        });
        // Shown again: the button is still enabled, but the boot sequence starts over.
        radio->SwitchOff();
        withUpdaterWindow([&] {
            QVERIFY(TheUpdaterWindow()->updateNowButton->isEnabled());
            // The boot state no longer matches the enabled button, so the click is refused and the
            // button goes off.
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            QCOMPARE(Lines(), QStringList{QStringLiteral("Bootloader not active")});
            QVERIFY(!TheUpdaterWindow()->updateNowButton->isEnabled());
            // The timers still run: the radio coming up enables the button again.
            switchOnAndWaitForReady(*radio);
        });
        QCOMPARE(radio->Writes.size(), 0);
    }

    void portNotOpen()
    {
        start();
        TheMainWindow()->comm->Close();
        PortOpen = false;
        withUpdaterWindow([&] {
            // Set inside the script because opening the window starts the boot sequence over.
            BootState = 6; // as if the bootloader had come up before the port went away
            TheUpdaterWindow()->updateNowButton->setEnabled(true);
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            QCOMPARE(Lines(), (QStringList{QStringLiteral("Sending new Tavro firmware..."),
                                           QStringLiteral("Program write failed - please repeat")}));
        });
        QCOMPARE(radio->Writes.size(), 0);
    }

    void nothingToWrite_data()
    {
        QTest::addColumn<QByteArray>("program");
        QTest::newRow("no container") << QByteArray(100, 'p');
        // The explicit 8 keeps the zero bytes, at which the constructor would otherwise stop.
        QByteArray negative = QByteArray(100, 'p') + "H" + QByteArray("TRSW") + QByteArray("\xFB\xFF\xFF\xFF\0\0\0\0", 8) + "xx";
        QTest::newRow("negative length") << negative;
        // Nothing to send is no firmware: never "New Firmware is loaded." for no block written.
        const auto packed = [](const QByteArray& img) {
            // Packed just as init() packs the demo image, so these rows differ from a good
            // container only in their content.
            const std::vector<std::uint8_t> plain(img.begin(), img.end());
            const std::vector<std::uint8_t> c = pack::MakeContainer(plain, TavroImageKey1, TavroImageKey2);
            return QByteArray(100, 'p') + QByteArray(reinterpret_cast<const char*>(c.data()), static_cast<int>(c.size()));
        };
        QTest::newRow("an empty firmware") << packed(QByteArray());
        // Eight blocks of 0xFF, each of which is left out of a transfer.
        QTest::newRow("a firmware of only 0xFF") << packed(QByteArray(8192, char(0xFF)));
    }

    void nothingToWrite()
    {
        QFETCH(QByteArray, program);
        start();
        withUpdaterWindow([&] {
            switchOnAndWaitForReady(*radio);
            // Swapped only after the bootloader is ready, so that the click gets past the boot
            // state check and fails on the file.
            folder->WriteProgramFile(program); // the button reloads the program file
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            QCOMPARE(Lines(), QStringList{QStringLiteral("Cannot locate code data")});
            QCOMPARE(int(BootState), 0);
            // Unlike a click before the bootloader is up, this refusal stops the timers.
            QVERIFY(!TheUpdaterWindow()->bootTimer->isActive() && !TheUpdaterWindow()->queryTimer->isActive());
        });
        QCOMPARE(radio->Writes.size(), 0);
    }

    void closeWaitsForTheTransfer()
    {
        start();
        bool visibleAfterClose = false;
        connect(radio.get(), &TVirtualRadio::WriteHandled, this, [&](int n) {
            // The fifth packet of 80: the transfer is under way and has much left to do.
            if (n == 5) {
                TheUpdaterWindow()->close();
                visibleAfterClose = TheUpdaterWindow()->isVisible();
            }
        });
        withUpdaterWindow([&] {
            switchOnAndWaitForReady(*radio);
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            QCOMPARE(Lines(), SuccessLines);
        });
        QVERIFY(visibleAfterClose);
        QVERIFY(!TheUpdaterWindow()->isVisible());
        QVERIFY(radio->Writes.size() > 70);
    }
};

TAVRO_TEST_MAIN(TestUpdate)
#include "test_update.moc"
