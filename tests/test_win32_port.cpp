// The Win32 serial port's own code against the drivers that users have, played by a scripted fake on
// every platform: each driver through the same scenario (open, the radio's greeting, an update of a
// few blocks, the adapter pulled out and plugged back in, the close), checked as a user would see it.
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/link/ReceiveDispatch.h"
#include "core/link/win32/Win32PortWorkers.h"
#include "core/link/win32/Win32SerialPort.h"
#include "core/update/BlockTransfer.h"
#include "core/update/BootSequence.h"
#include "core/update/Container.h"
#include "core/update/FirmwareTransfer.h"
#include "core/update/ReplyWait.h"
#include "tests/support/FakeWin32Driver.h"
#include "tests/support/TestFolder.h"
#include "tools/radio/VirtualRadio.h"
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <future>

Q_DECLARE_METATYPE(TDriverProfile)

namespace {
using W = TDriverProfile::TWaits;

TDriverProfile Profile(W waits, std::uint32_t removal = win32::DeviceRemoved)
{
    TDriverProfile p;
    p.Waits = waits;
    p.RemovalError = removal;
    return p;
}

// Four blocks to write: blocks 1 and 4 of six are all 0xFF.
QByteArray Image()
{
    QByteArray image(5 * 1024 + 100, 0);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 31 + i / 1024) % 251);
    image.replace(1024, 1024, QByteArray(1024, char(0xFF)));
    image.replace(4096, 1024, QByteArray(1024, char(0xFF)));
    return image;
}

// The process's threads (Linux); -1 where the system does not say.
int Threads()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    return tasks.exists() ? int(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()) : -1;
}

// Until the condition holds or the time is up, the event loop running.
bool Within(int ms, const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        QTest::qWait(5);
    return condition();
}
} // namespace

class TestWin32Port : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;
    std::shared_ptr<TFakeWin32Driver> driver;
    std::unique_ptr<TVirtualRadio> radio;
    std::unique_ptr<TComm> comm;
    QTimer bootTimer;
    const QByteArray image = Image();

    void start(const TDriverProfile& profile)
    {
        ResetModuleState();
        folder = std::make_unique<TTestFolder>();
        folder->WriteIni("[Ports]\nCOM7=COM7\n"); // on Windows COM7 is its own name anyway
        driver = std::make_shared<TFakeWin32Driver>(profile);
        SetSerialDeviceFactory([d = driver](QObject* parent) { return NewWin32SerialDevice(d, parent); });
        TRadioOptions options;
        options.StatusIntervalMs = 0;
        radio = std::make_unique<TVirtualRadio>(options, new TFakeRadioLine(driver));
        QVERIFY(radio->Start());
        comm = std::make_unique<TComm>();
        comm->DeviceName = QStringLiteral("COM7");
        connect(comm.get(), &TComm::OnRxChar, comm.get(), [this](QObject*, int n) { ReceiveWaitingBytes(*comm, n); });
        LinkPort = comm.get();
        PortOpen = true;
        UpdaterMode = true;
        connect(&bootTimer, &QTimer::timeout, [] { BootTimerTick(); });
        bootTimer.start(10);
    }

    // The radio switched on: greeted, answered with the program command, settled.
    bool greeted()
    {
        BootState = 0;
        radio->SwitchOff();
        radio->SwitchOn();
        if (!Within(3000, [] { return BootState == 4 || BootState == 5; }))
            return false;
        BootTimerTick();
        return QueryTimerTick();
    }

private slots:
    void cleanup()
    {
        bootTimer.stop();
        bootTimer.disconnect();
        comm.reset();
        LinkPort = nullptr;
        if (driver)
            driver->Release();
        QVERIFY(Within(5000, [] { return Win32ClosesUnderWay() == 0; }));
        radio.reset();
        SetSerialDeviceFactory(nullptr);
        driver.reset();
        folder.reset();
    }

    void drivers_data()
    {
        QTest::addColumn<TDriverProfile>("profile");
        QTest::newRow("a driver that waits well") << Profile(W::Well);
        QTest::newRow("single waits aborted (the Windows CDC driver)") << Profile(W::AbortOne);
        TDriverProfile wine = Profile(W::AbortAll, win32::GenFailure);
        wine.NameGoesWithDevice = false; // Wine's COM name stays with its mapping
        QTest::newRow("every wait aborted (Wine): looked at every few ms") << wine;
        QTest::newRow("waits refused: looked at every few ms") << Profile(W::Refuse);
        QTest::newRow("removal said as access denied") << Profile(W::Well, win32::AccessDenied);
        QTest::newRow("removal said as device removed") << Profile(W::AbortOne, win32::DeviceRemoved);
        QTest::newRow("removal said as bad command") << Profile(W::Well, win32::BadCommand);
        QTest::newRow("removal said as operation aborted") << Profile(W::Well, win32::OperationAborted);
        TDriverProfile idle = Profile(W::AbortAll);
        idle.HungUpLooksIdle = true; // a look succeeds on the hung-up device, and nothing is read
        QTest::newRow("a pulled adapter that a look takes for an idle one") << idle;
        TDriverProfile slowClose = Profile(W::Well);
        slowClose.CloseBlocksMs = 30000;
        QTest::newRow("a close that blocks for 30 s") << slowClose;
        TDriverProfile keeps = Profile(W::Well);
        keeps.KeepsWaitUnlessMaskCleared = true;
        QTest::newRow("a pending wait kept alive unless the mask is cleared") << keeps;
        TDriverProfile xon = Profile(W::Well);
        xon.RefusesEqualXonXoff = true;
        QTest::newRow("Xon equal to Xoff refused, and handed over so") << xon;
        TDriverProfile shortWrites = Profile(W::AbortOne);
        shortWrites.MaxWrite = 100;
        QTest::newRow("short writes") << shortWrites;
        TDriverProfile stuck = Profile(W::Well);
        stuck.CancelEndsNothing = true;
        QTest::newRow("a cancel that ends no transfer") << stuck;
        // Wine on a pseudo-terminal whose far end hung up: every wait aborted, the COM name kept,
        // looks succeed as on an idle port; only a read fails.
        TDriverProfile hungUp = Profile(W::AbortAll, win32::GenFailure);
        hungUp.NameGoesWithDevice = false;
        hungUp.HungUpLooksIdle = true;
        QTest::newRow("Wine: a hung-up terminal looks idle, a read fails") << hungUp;
        TDriverProfile atOnce = Profile(W::Well);
        atOnce.AtOnce = true;
        QTest::newRow("reads, writes and waits that end at once") << atOnce;
        TDriverProfile empty = Profile(W::Well);
        empty.EmptyWaits = true;
        QTest::newRow("waits that end at once with nothing, again and again") << empty;
        TDriverProfile late = Profile(W::AbortOne);
        late.ResultLate = true;
        QTest::newRow("the event set before the result is ready") << late;
        for (const std::uint32_t code : {win32::DevNotExist, win32::NoSuchDevice, win32::IoDevice, win32::NotReady, win32::SemTimeout})
            QTest::addRow("removal said as error %u", code) << Profile(W::Well, code);
        TDriverProfile outlives = Profile(W::Well);
        outlives.WaitOutlivesRemoval = true;
        QTest::newRow("a wait that outlives the removal, the name kept while a handle is open") << outlives;
        TDriverProfile blocking = Profile(W::AbortOne);
        blocking.PurgeBlocksMs = 3000;
        blocking.LookBlocksMs = 20;
        QTest::newRow("PurgeComm holding its caller, slow looks") << blocking;
        TDriverProfile fields = Profile(W::Well);
        fields.RefusesOtherFields = true;
        QTest::newRow("SetCommState refusing a change to fields the port has no business with") << fields;
        TDriverProfile reused = Profile(W::AbortOne);
        reused.ReusesHandles = true;
        QTest::newRow("handle values used again") << reused;
    }

    // Open, greeting, an update of four blocks, the adapter out and back in, the close.
    void drivers()
    {
        QFETCH(TDriverProfile, profile);
        start(profile);
        comm->Open();
        PortOpen = true;
        QVERIFY(comm->Enabled());
        // The state that was set: 9600 8N1, no flow control, Xon and Xoff as the system wants them.
        const TWinLineState s = driver->LastState();
        QCOMPARE(int(s.BaudRate), 9600);
        QCOMPARE(int(s.ByteSize), 8);
        QCOMPARE(int(s.Parity), 0);
        QCOMPARE(int(s.StopBits), 0);
        QVERIFY(!s.OutX && !s.InX && !s.OutxCtsFlow && !s.OutxDsrFlow && !s.ParityCheck && !s.Null && !s.AbortOnError);
        QCOMPARE(int(s.XonChar), 0x11);
        QCOMPARE(int(s.XoffChar), 0x13);
        QVERIFY(comm->DevicePresent());

        // The radio greets and takes four blocks: no byte lost or doubled (it checks every packet's
        // length, address and sums), each acknowledged.
        QVERIFY(greeted());
        std::memset(ImageBuffer, 0xFF, ImageBufferSize);
        std::memcpy(ImageBuffer, image.constData(), size_t(image.size()));
        const TContainerResult held{true, std::int32_t(image.size())};
        TTransferHooks hooks;
        hooks.HeldContainer = &held;
        TTransferOutcome outcome;
        {
            TWaitScope scope(0);
            outcome = TransferFirmware(hooks);
        }
        QCOMPARE(outcome, TTransferOutcome::Written);
        QCOMPARE(radio->Writes.size(), 4);
        for (const TWriteRecord& w : radio->Writes)
            QCOMPARE(int(w.Reply), 0x0D);
        for (int at = 0; at < image.size(); at += 1024) {
            const QByteArray want = image.mid(at, 1024).leftJustified(1024, char(0xFF));
            if (want != QByteArray(1024, char(0xFF)))
                QCOMPARE(radio->Flash().mid(at, 1024), want);
        }

        // Pulled out: noticed within a second, whether or not anything is read.
        QElapsedTimer pulled;
        bool lost = false;
        connect(comm.get(), &TComm::DeviceLost, this, [&] { lost = true; });
        pulled.start();
        driver->Unplug();
        QVERIFY2(Within(1200, [&] { return lost; }), "the pull was not noticed");
        QVERIFY2(pulled.elapsed() <= 1100, qPrintable(QString::number(pulled.elapsed())));
        QVERIFY(!comm->Enabled());

        // Plugged back in: opened again as the reconnect watch opens it, and the radio is heard.
        driver->Plug();
        QVERIFY(comm->DevicePresent());
        bool reopened = false;
        connect(comm.get(), &TComm::OpenFinished, this, [&](bool opened) { reopened = opened; });
        comm->OpenInBackground();
        QVERIFY2(Within(3000, [&] { return reopened; }), "not opened again");
        QVERIFY(comm->Enabled());
        QVERIFY(greeted());

        // No driver spins the thread: a wait per few bytes, not thousands.
        QVERIFY2(driver->Calls(QStringLiteral("WaitCommEvent")) < 2000, qPrintable(QString::number(driver->Calls(QStringLiteral("WaitCommEvent")))));

        // Closed: at once, every transfer ended or left to the system, no handle left open.
        QElapsedTimer closing;
        closing.start();
        comm->Close();
        QVERIFY2(closing.elapsed() < 100, qPrintable(QString::number(closing.elapsed())));
        if (profile.CloseBlocksMs > 0 || profile.PurgeBlocksMs > 0) {
            // Still held by the driver; the program goes on, and the close ends when it lets go.
            QVERIFY(Win32ClosesUnderWay() > 0);
            driver->Release();
        }
        QVERIFY2(Within(3000, [] { return Win32ClosesUnderWay() == 0; }), "a close did not end");
        QCOMPARE(driver->OpenHandles(), 0);
        if (profile.CancelEndsNothing) {
            // The handle closed all the same, after a bounded wait; the blocks the driver may
            // still write into are left to it.
            QVERIFY(driver->PendingTransfers() > 0);
        } else {
            QCOMPARE(driver->PendingTransfers(), 0);
            QCOMPARE(driver->LiveIos(), 0);
        }
        QVERIFY2(driver->Violations().isEmpty(), qPrintable(driver->Violations().join(QStringLiteral("; "))));
        // And the port can be opened again: nothing of the old opening holds it.
        comm->Open();
        QVERIFY(comm->Enabled());
    }

    // Closed and at once opened again, as a user who picks the same port: the opening waits for
    // the close that runs elsewhere to let go of the handle (the system gives one handle a port).
    void reopenedRightAfterAClose()
    {
        TDriverProfile slowClose = Profile(W::Well);
        slowClose.CloseBlocksMs = 120;
        start(slowClose);
        comm->Open();
        comm->Close();
        comm->Open();
        QVERIFY(comm->Enabled());
        QCOMPARE(driver->OpenHandles(), 1);
    }

    // "\\.\COM12" and "COM12" are the same device to the system's list.
    void presentByEitherName()
    {
        start(Profile(W::Well));
        auto device = std::unique_ptr<TSerialDevice>(NewWin32SerialDevice(driver, nullptr));
        QVERIFY(device->Present(QStringLiteral("COM7")));
        QVERIFY(device->Present(QStringLiteral("\\\\.\\COM7")));
        QVERIFY(!device->Present(QStringLiteral("COM8")));
    }

    // An open that the driver holds for seconds (a Bluetooth port whose partner is off) in the
    // background: the caller's loop goes on, and it ends in the driver's words.
    void backgroundOpenHoldsNobody()
    {
        TDriverProfile bluetooth = Profile(W::Well);
        bluetooth.OpenBlocksMs = 1500;
        bluetooth.OpenError = win32::SemTimeout;
        start(bluetooth);
        QString why;
        bool finished = false;
        connect(comm.get(), &TComm::OpenFinished, this, [&](bool opened, const QString& text) {
            finished = true;
            why = opened ? QString() : text;
        });
        QElapsedTimer clock;
        clock.start();
        comm->OpenInBackground();
        QVERIFY(clock.elapsed() < 100);
        QVERIFY(Within(5000, [&] { return finished; }));
        QVERIFY2(why.contains(QStringLiteral("system error 121")), qPrintable(why));
        QVERIFY(!comm->Enabled());
    }

    // Setup clicked while the reconnect watch opens the same port in the background (an opening
    // that takes 300 ms, a Bluetooth port's takes seconds): the user's opening waits for it and
    // takes its handle, and the port is open once, for good.
    void setupClickDuringABackgroundOpening()
    {
        TDriverProfile slowOpen = Profile(W::Well);
        slowOpen.OpenBlocksMs = 300;
        start(slowOpen);
        bool failed = false;
        connect(comm.get(), &TComm::OpenFinished, this, [&](bool opened) { failed = failed || !opened; });
        comm->OpenInBackground();
        QTest::qWait(20);
        try {
            comm->Open();
        } catch (const ECommError& e) {
            QFAIL(e.what());
        }
        QVERIFY(comm->Enabled());
        QTest::qWait(500);
        QVERIFY(comm->Enabled());
        QVERIFY(!failed);
        QCOMPARE(driver->OpenHandles(), 1);
        QVERIFY(greeted());
        QVERIFY2(driver->Violations().isEmpty(), qPrintable(driver->Violations().join(QStringLiteral("; "))));
    }

    // A close that its driver holds delays the next opening of that port only, and never that of
    // a device that went away (whose dead handle the driver may hold for good).
    void onlyTheSamePortsCloseIsAwaited()
    {
        std::promise<void> letGo;
        std::shared_future<void> released = letGo.get_future().share();
        win32port::Post(QStringLiteral("\\\\.\\COM7"), true, [released] { released.wait(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(win32port::AwaitRelease(QStringLiteral("COM8"), 2000));
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!win32port::AwaitRelease(QStringLiteral("com7"), 50));
        letGo.set_value();
        QVERIFY(win32port::AwaitRelease(QStringLiteral("COM7"), 2000));

        TDriverProfile deadClose = Profile(W::Well);
        deadClose.DeadCloseBlocksMs = 60000;
        start(deadClose);
        comm->Open();
        bool lost = false;
        connect(comm.get(), &TComm::DeviceLost, this, [&] { lost = true; });
        driver->Unplug();
        QVERIFY(Within(2000, [&] { return lost; }));
        QVERIFY2(win32port::AwaitRelease(QStringLiteral("COM7"), 0), "the pulled adapter's close holds the port");
        driver->Plug();
        clock.restart();
        comm->Open();
        QVERIFY2(clock.elapsed() < 500, qPrintable(QStringLiteral("the opening waited %1 ms for a dead handle's close").arg(clock.elapsed())));
        QVERIFY(comm->Enabled());
        QVERIFY(greeted());
    }

    // A cable that flaps while the driver never lets go of a dead handle: one thread closes for the
    // port, the others wait behind it, and past the bound the port says why it is not opened.
    void aFlappingCableKeepsOneCloser()
    {
        TDriverProfile deadClose = Profile(W::Well);
        deadClose.DeadCloseBlocksMs = 60000;
        start(deadClose);
        const int threadsBefore = Threads();
        QString refused;
        for (int i = 0; i < win32port::MaxBacklog + 2; ++i) {
            try {
                comm->Open();
            } catch (const ECommError& e) {
                refused = QString::fromStdString(e.what());
                break;
            }
            driver->Unplug();
            comm->Close();
            driver->Plug();
        }
        QVERIFY2(refused.contains(QStringLiteral("has not let go")), qPrintable(refused));
        QVERIFY(win32port::Workers() <= 1);
        if (threadsBefore > 0)
            QVERIFY2(Threads() - threadsBefore <= 1, qPrintable(QStringLiteral("%1 threads more").arg(Threads() - threadsBefore)));
        driver->Release();
        QVERIFY(Within(3000, [] { return Win32ClosesUnderWay() == 0; }));
        QCOMPARE(driver->OpenHandles(), 0);
        comm->Open();
        QVERIFY(comm->Enabled());
    }

    // A write that the far end holds (a partner out of range), then ends as timed out: the purge
    // after it never runs on the window's thread, which never stands still, and no look is made
    // while a wait is pending.
    void aHeldWriteThatTimesOut()
    {
        TDriverProfile held = Profile(W::Well);
        start(held);
        comm->Open();
        held.WritePendsMs = 300;
        held.WriteEndsWith = win32::SemTimeout;
        held.PurgeBlocksMs = 2000;
        driver->SetProfile(held);
        QElapsedTimer clock;
        clock.start();
        qint64 longest = 0, last = 0;
        QTimer meter;
        connect(&meter, &QTimer::timeout, this, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        meter.start(10);
        const QByteArray block(1030, 'b');
        QCOMPARE(comm->Write(block.constData(), int(block.size())), int(block.size()));
        QVERIFY(Within(1500, [&] { return driver->Calls(QStringLiteral("PurgeComm")) > 0; }));
        QTest::qWait(100);
        meter.stop();
        QVERIFY2(longest < 250, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(longest)));
        QVERIFY2(driver->Violations().isEmpty(), qPrintable(driver->Violations().join(QStringLiteral("; "))));
        // The port goes on: the next write goes out.
        held.WritePendsMs = 0;
        held.PurgeBlocksMs = 0;
        driver->SetProfile(held);
        driver->LetGoOnce();
        QVERIFY(comm->Enabled());
        const int writes = driver->Calls(QStringLiteral("WriteFile"));
        QCOMPARE(comm->Write("ab", 2), 2);
        QVERIFY(Within(1000, [&] { return driver->Calls(QStringLiteral("WriteFile")) == writes + 1; }));
        QVERIFY(comm->Enabled());
    }

    // A completion already on its way when the port closes arrives after the close: dropped.
    void aNoticeAfterTheClose()
    {
        start(Profile(W::Well));
        comm->Open();
        QTest::qWait(20);
        driver->RadioSends("x"); // ends the pending wait; its notice is queued
        comm->Close();
        QTest::qWait(50);
        QVERIFY(!comm->Enabled());
        QVERIFY(Within(3000, [] { return Win32ClosesUnderWay() == 0; }));
        QCOMPARE(driver->OpenHandles(), 0);
    }

    // Sleep and resume: every handle fails while the adapter and its name stay. Noticed, and the
    // port opens again.
    void sleepAndResume()
    {
        start(Profile(W::AbortOne));
        comm->Open();
        QVERIFY(greeted());
        bool lost = false;
        connect(comm.get(), &TComm::DeviceLost, this, [&] { lost = true; });
        driver->SleepAndResume();
        QVERIFY2(Within(2000, [&] { return lost; }), "the dead handle was not noticed");
        comm->Open();
        QVERIFY(comm->Enabled());
        QVERIFY(greeted());
    }

    // Another program holds the port: the opening says so in the system's words.
    void heldByAnotherProgram()
    {
        start(Profile(W::Well));
        driver->HeldElsewhere(true);
        QString why;
        try {
            comm->Open();
        } catch (const ECommError& e) {
            why = QString::fromStdString(e.what());
        }
        QVERIFY2(why.contains(QStringLiteral("system error 5")), qPrintable(why));
        driver->HeldElsewhere(false);
        comm->Open();
        QVERIFY(comm->Enabled());
    }

    // The background opening's result goes to the port that asked, never through the application
    // object, which the program may be destroying meanwhile (quitting during a slow opening).
    void backgroundResultGoesToThePortAlone()
    {
        TDriverProfile slowOpen = Profile(W::Well);
        slowOpen.OpenBlocksMs = 100;
        start(slowOpen);
        struct TAppCalls : QObject {
            int Calls = 0;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
                    ++Calls;
                return false;
            }
        } appCalls;
        QCoreApplication::instance()->installEventFilter(&appCalls);
        bool opened = false;
        connect(comm.get(), &TComm::OpenFinished, this, [&](bool ok) { opened = ok; });
        comm->OpenInBackground();
        QVERIFY(Within(3000, [&] { return opened; }));
        QCoreApplication::instance()->removeEventFilter(&appCalls);
        QCOMPARE(appCalls.Calls, 0);
    }

    // A device destroyed while its opening runs in the background (the program quitting): the
    // result reaches nobody, and the handle it got is closed.
    void destroyedDuringABackgroundOpening()
    {
        TDriverProfile slowOpen = Profile(W::Well);
        slowOpen.OpenBlocksMs = 200;
        start(slowOpen);
        auto* device = NewWin32SerialDevice(driver, nullptr);
        bool told = false;
        connect(device, &TSerialDevice::OpenFinished, this, [&] { told = true; });
        device->OpenInBackground(QStringLiteral("COM7"), 9600);
        delete device;
        QTest::qWait(400);
        QVERIFY(!told);
        QVERIFY(Within(3000, [&] { return driver->OpenHandles() == 0 && Win32ClosesUnderWay() == 0; }));
    }
};

QTEST_GUILESS_MAIN(TestWin32Port)
#include "test_win32_port.moc"
