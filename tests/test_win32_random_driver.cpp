// A randomized driver under the Win32 port: each step draws a driver behaviour (calls that end at
// once or later, waits that abort or end empty, late results, opens, closes and purges that hold
// their caller, some for a quarter of a second, a close of a pulled adapter's handle held for good,
// writes held and timed out) or a user's or radio's action (Setup's opening and the reconnect
// watch's, both in the background, each superseding one under way; a close, the adapter pulled out
// and plugged in, sleep and resume, bytes either way), then checks:
//   - no call on a closed handle, no block freed while pending, no call that may block (an opening
//     included) made on the window's thread, no look while a wait is pending (the fake records each);
//   - no step holds the window's thread for a second;
//   - the user's last opening of a plugged-in port succeeds unless a close of ours still holds it,
//     or the port's driver has held too many closes (then it says so);
//   - one worker thread at most, its backlog bounded;
//   - while the port stays open, the radio's bytes arrive whole and in order;
//   - at the end, once the driver lets go: no handle open, nothing pending, no worker.
// TAVRO_DRIVER_SEEDS picks the seeds (default "1 2 3 4"), TAVRO_DRIVER_STEPS the steps of each
// (default 5000). A failure prints the seed, the step and the last actions.
#include "core/link/Comm.h"
#include "core/link/win32/Win32PortWorkers.h"
#include "core/link/win32/Win32SerialPort.h"
#include "core/link/LinkState.h"
#include "tests/support/FakeWin32Driver.h"
#include "tests/support/TestFolder.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QTest>
#include <deque>
#include <random>

namespace {

using W = TDriverProfile::TWaits;

class TRun {
public:
    explicit TRun(unsigned seed) : seed(seed), rng(seed) {}

    // Empty when every step kept every invariant; else what broke, where, after which actions.
    QString Play(int steps)
    {
        ResetModuleState();
        TTestFolder folder;
        folder.WriteIni("[Ports]\nCOM7=COM7\n"); // on Windows COM7 is its own name anyway
        driver = std::make_shared<TFakeWin32Driver>(TDriverProfile());
        SetSerialDeviceFactory([d = driver](QObject* parent) { return NewWin32SerialDevice(d, parent); });
        comm = std::make_unique<TComm>();
        comm->DeviceName = QStringLiteral("COM7");
        QObject::connect(comm.get(), &TComm::DeviceLost, [this] { EndStretch(); });
        QObject::connect(comm.get(), &TComm::OpenFinished, [this](bool opened, const QString& why) { OpenFinished(opened, why); });
        driver->OpensOffTheWindow = true;
        QString failure;
        for (step = 0; step < steps && failure.isEmpty(); ++step) {
            QElapsedTimer clock;
            clock.start();
            Act();
            Settle();
            failure = Check(clock.elapsed());
            if (qEnvironmentVariableIsSet("TAVRO_VERBOSE"))
                spent[actions.back().section(QLatin1Char(' '), 0, 1)] += clock.nsecsElapsed() / 1000;
        }
        if (failure.isEmpty())
            failure = End();
        const QStringList lastCalls = driver->LastCalls();
        for (auto it = spent.begin(); it != spent.end(); ++it)
            qInfo("%s: %lld ms", qPrintable(it.key()), it.value() / 1000);
        comm.reset();
        driver->Release();
        QElapsedTimer waited;
        waited.start();
        while (Win32ClosesUnderWay() > 0 && waited.elapsed() < 5000)
            QTest::qWait(5);
        SetSerialDeviceFactory(nullptr);
        driver.reset();
        if (failure.isEmpty())
            return failure;
        return QStringLiteral("seed %1, step %2: %3\nlast actions: %4 (replay: TAVRO_DRIVER_SEEDS=%1)\ndriver's last calls: %5")
            .arg(seed)
            .arg(step)
            .arg(failure, QStringList(actions.begin(), actions.end()).join(QStringLiteral(", ")), lastCalls.join(QStringLiteral("\n  ")));
    }

private:
    int Draw(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    template <typename T> T Pick(std::initializer_list<T> from) { return *(from.begin() + Draw(int(from.size()))); }

    void Note(const QString& action)
    {
        actions.push_back(action);
        driver->Mark(action);
        if (actions.size() > 12)
            actions.pop_front();
    }

    void Act()
    {
        const int roll = Draw(100);
        if (roll < 10)
            return UserOpens();
        if (roll < 18) {
            Note(QStringLiteral("background open"));
            EndStretch();
            userOpening = false;
            return comm->OpenInBackground();
        }
        if (roll < 25) {
            Note(QStringLiteral("close"));
            EndStretch();
            userOpening = false;
            return comm->Close();
        }
        if (roll < 29) {
            Note(QStringLiteral("pull"));
            EndStretch();
            plugged = false;
            pulledSinceUserOpening = true;
            return driver->Unplug();
        }
        if (roll < 35) {
            Note(QStringLiteral("plug"));
            plugged = true;
            return driver->Plug();
        }
        if (roll < 36) {
            Note(QStringLiteral("sleep and resume"));
            EndStretch();
            return driver->SleepAndResume();
        }
        if (roll < 56)
            return RadioSends();
        if (roll < 66) {
            Note(QStringLiteral("host writes"));
            const QByteArray bytes(1 + Draw(64), 'h');
            comm->Write(bytes.constData(), int(bytes.size()));
            return;
        }
        if (roll < 74)
            return NewProfile();
        if (roll < 80) {
            Note(QStringLiteral("driver lets go"));
            return driver->LetGoOnce();
        }
        if (roll < 83) {
            Note(QStringLiteral("wait"));
            return QTest::qWait(1 + Draw(5));
        }
        Note(QStringLiteral("events"));
    }

    void UserOpens()
    {
        Note(QStringLiteral("Setup: open"));
        EndStretch();
        // As Setup does: the port closed first, then opened in the background, an opening under
        // way superseded. A close of ours that holds the port may end between the refusal and the
        // look at it afterwards: it counts from here.
        comm->Close();
        userOpening = true;
        userCloseUnderWay = win32port::Backlog(QStringLiteral("COM7")) > 0;
        pulledSinceUserOpening = !plugged;
        comm->OpenInBackground();
    }

    // The outcome of the last opening asked for (earlier ones superseded say nothing).
    void OpenFinished(bool opened, const QString& why)
    {
        if (!userOpening)
            return;
        userOpening = false;
        if (opened) {
            // Whatever the radio sent before is the port's to drain, before what it sends from now
            // on: those bytes are told apart by their values (see RadioSends).
            stretch = true;
            ++stretchNumber;
            return;
        }
        // An earlier opening of ours, superseded, explains nothing: only the last choice opens.
        const bool explained = pulledSinceUserOpening || why.contains(QStringLiteral("has not let go")) ||
                               why.contains(QStringLiteral("has not returned")) ||
                               win32port::Backlog(QStringLiteral("COM7")) > 0 || userCloseUnderWay;
        if (!explained)
            openFailure = why;
    }

    void RadioSends()
    {
        QByteArray bytes;
        const int n = 1 + Draw(40);
        // Each stretch counts in its own quarter of the values (0 to 59, 60 to 119, ... in turn), bytes
        // sent outside a stretch are 250: what came before the opening is known as such.
        const bool counted = stretch && comm->Enabled() && plugged;
        for (int i = 0; i < n; ++i)
            bytes.append(counted ? char(StretchBase() + next++ % 60) : char(250));
        Note(QStringLiteral("radio sends %1").arg(n));
        driver->RadioSends(bytes);
        if (counted)
            expected += bytes;
        else
            EndStretch();
    }

    void NewProfile()
    {
        TDriverProfile p;
        p.Waits = Pick({W::Well, W::Well, W::AbortOne, W::AbortAll, W::Refuse});
        p.RemovalError = Pick<std::uint32_t>({win32::DeviceRemoved, win32::GenFailure, win32::AccessDenied, win32::DevNotExist,
                                              win32::NoSuchDevice, win32::IoDevice, win32::NotReady});
        p.NameGoesWithDevice = Draw(4) != 0;
        p.HungUpLooksIdle = Draw(4) == 0;
        p.AtOnce = Draw(3) == 0;
        p.EmptyWaits = Draw(8) == 0;
        p.ResultLate = Draw(4) == 0;
        p.WaitOutlivesRemoval = Draw(4) == 0;
        p.KeepsWaitUnlessMaskCleared = Draw(6) == 0;
        p.ReusesHandles = Draw(3) == 0;
        // Holds long enough for many steps to happen meanwhile, and no longer: the run's time is
        // nearly all theirs.
        p.OpenLooksLateMs = Pick({0, 0, 1, 3});
        // Some openings are slow: many steps, other choices and closes among them, come meanwhile.
        p.OpenBlocksMs = Pick({0, 0, 0, 2, 2, 40, 250});
        p.CloseBlocksMs = Pick({0, 0, 0, 2});
        p.DeadCloseBlocksMs = Pick({0, 0, 0, 0, 0, 0, 2, 600000}); // the last: held until the driver lets go
        p.PurgeBlocksMs = Pick({0, 0, 3});
        p.LookBlocksMs = Pick({0, 0, 0, 1});
        p.MaxWrite = Pick<std::uint32_t>({0, 0, 7});
        if (Draw(6) == 0) {
            p.WritePendsMs = 2;
            p.WriteEndsWith = win32::SemTimeout;
        }
        Note(QStringLiteral("driver: waits %1%2%3%4%5%8, open %6 ms%9, dead close %7 ms")
                 .arg(int(p.Waits))
                 .arg(p.AtOnce ? QStringLiteral(", at once") : QString())
                 .arg(p.EmptyWaits ? QStringLiteral(", empty waits") : QString())
                 .arg(p.HungUpLooksIdle ? QStringLiteral(", hung-up looks idle") : QString())
                 .arg(p.WritePendsMs ? QStringLiteral(", writes held") : QString())
                 .arg(p.OpenBlocksMs)
                 .arg(p.DeadCloseBlocksMs)
                 .arg(QStringLiteral("%1%2%3%4").arg(p.ReusesHandles ? QStringLiteral(", handles reused") : QString(),
                                                     p.ResultLate ? QStringLiteral(", late results") : QString(),
                                                     p.WaitOutlivesRemoval ? QStringLiteral(", waits outlive removal") : QString(),
                                                     p.KeepsWaitUnlessMaskCleared ? QStringLiteral(", waits kept") : QString()))
                 .arg(p.OpenLooksLateMs ? QStringLiteral(" (looks %1 ms late)").arg(p.OpenLooksLateMs) : QString()));
        // Writes held and then failed lose bytes on purpose; the stretch counts none of them.
        if (p.WritePendsMs || p.EmptyWaits || p.AtOnce != driver->Profile().AtOnce)
            EndStretch();
        driver->SetProfile(p);
    }

    void Settle()
    {
        QCoreApplication::processEvents();
        Drain();
    }

    void Drain()
    {
        char buffer[512];
        for (;;) {
            const int n = comm->Enabled() ? comm->Read(buffer, int(sizeof buffer)) : 0;
            if (n <= 0)
                break;
            // Bytes from before the opening may come first; once this stretch's have begun, only
            // they may come.
            for (int i = 0; stretch && i < n; ++i) {
                const unsigned value = std::uint8_t(buffer[i]);
                const bool ours = value >= StretchBase() && value < StretchBase() + 60;
                if (ours || !received.isEmpty())
                    received.append(buffer[i]);
            }
        }
    }

    unsigned StretchBase() const { return stretchNumber % 4 * 60; }

    void EndStretch()
    {
        stretch = false;
        expected.clear();
        received.clear();
    }

    QString Check(qint64 stepMs)
    {
        const QStringList violations = driver->Violations();
        if (!violations.isEmpty())
            return violations.join(QStringLiteral("; "));
        if (stepMs > 1000)
            return QStringLiteral("the step held the window's thread for %1 ms").arg(stepMs);
        if (!openFailure.isEmpty())
            return QStringLiteral("the user's opening failed with nothing of ours holding the port: %1").arg(openFailure);
        if (win32port::Workers() > 1)
            return QStringLiteral("%1 worker threads for one port").arg(win32port::Workers());
        if (win32port::Backlog(QStringLiteral("COM7")) > 4 * win32port::MaxBacklog)
            return QStringLiteral("%1 jobs queued for the port").arg(win32port::Backlog(QStringLiteral("COM7")));
        // What arrived is what was sent, in order; some of it may still be on its way.
        if (stretch && received != expected.left(received.size()))
            return QStringLiteral("the radio's bytes arrived changed (%1 of %2 compared)").arg(received.size()).arg(expected.size());
        return QString();
    }

    QString End()
    {
        Note(QStringLiteral("end"));
        if (stretch && comm->Enabled()) {
            QElapsedTimer waited;
            waited.start();
            while (received.size() < expected.size() && comm->Enabled() && waited.elapsed() < 2000) {
                QTest::qWait(5);
                Drain();
            }
            if (comm->Enabled() && received != expected)
                return QStringLiteral("the radio's bytes did not all arrive (%1 of %2)").arg(received.size()).arg(expected.size());
        }
        comm->Close();
        driver->Release();
        QElapsedTimer waited;
        waited.start();
        while ((Win32ClosesUnderWay() > 0 || driver->OpenHandles() > 0) && waited.elapsed() < 5000)
            QTest::qWait(5);
        if (driver->OpenHandles() != 0)
            return QStringLiteral("%1 handles left open").arg(driver->OpenHandles());
        if (Win32ClosesUnderWay() != 0 || win32port::Workers() != 0)
            return QStringLiteral("%1 closes and %2 workers left").arg(Win32ClosesUnderWay()).arg(win32port::Workers());
        const QStringList violations = driver->Violations();
        return violations.isEmpty() ? QString() : violations.join(QStringLiteral("; "));
    }

    unsigned seed;
    std::mt19937 rng;
    int step = 0;
    std::shared_ptr<TFakeWin32Driver> driver;
    std::unique_ptr<TComm> comm;
    std::deque<QString> actions;
    bool plugged = true;
    bool stretch = false; // the port has stayed open since the bytes in expected were sent
    QByteArray expected, received;
    unsigned next = 0;
    unsigned stretchNumber = 0;
    QString openFailure;
    bool userOpening = false;          // the opening under way is Setup's
    bool userCloseUnderWay = false;    // a close of ours held the port when it was asked for
    bool pulledSinceUserOpening = false;
    QMap<QString, qint64> spent; // microseconds per kind of step, for TAVRO_VERBOSE
};

} // namespace

class TestWin32RandomDriver : public QObject {
    Q_OBJECT

private slots:
    void randomDriver()
    {
        const QStringList seeds = qEnvironmentVariable("TAVRO_DRIVER_SEEDS", QStringLiteral("1 2 3 4")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const int steps = qEnvironmentVariableIsSet("TAVRO_DRIVER_STEPS") ? qEnvironmentVariableIntValue("TAVRO_DRIVER_STEPS") : 5000;
        for (const QString& seed : seeds) {
            QElapsedTimer clock;
            clock.start();
            const QString failure = TRun(seed.toUInt()).Play(steps);
            // Qt Test cuts a long message short: the whole of it goes out line by line first.
            for (const QString& line : failure.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                qInfo("%s", qPrintable(line));
            QVERIFY2(failure.isEmpty(), qPrintable(failure.section(QLatin1Char('\n'), 0, 0)));
            qInfo("random driver: seed %s, %d steps clean in %lld ms", qPrintable(seed), steps, clock.elapsed());
        }
    }
};

QTEST_GUILESS_MAIN(TestWin32RandomDriver)
#include "test_win32_random_driver.moc"
