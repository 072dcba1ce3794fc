// A randomized user against the virtual radio: opens and closes the updater, presses Escape, clicks
// "Update now", chooses ports, switches the radio off and on, pulls the adapter out and plugs it
// back in, and lets time pass, in a random order with random pauses, so that every action lands
// sometime inside some wait. Invariants are checked after every step and every 50 ms.
//
// TAVRO_SEED picks the run (printed at the start; a failure prints it with the actions taken) and
// TAVRO_ACTIONS how many actions it takes (default 100). scripts/soak runs long ones.
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/update/BootSequence.h"
#include "core/update/ReplyWait.h"
#include "gui/MainWindow.h"
#include "gui/PortDialog.h"
#include "gui/RadioGroup.h"
#include "gui/Startup.h"
#include "gui/UpdaterWindow.h"
#include "tests/support/TavroTestMain.h"
#include "tests/support/UpdaterRig.h"
#include "tests/support/Windows.h"
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <random>
#include <sys/resource.h>

// The port RADIO.INI is set to after every start: the program never uses it, so a run that ends
// without writing its port leaves it there to be seen.
static const QByteArray SentinelPort = "CommsPort=9";

static double ProcessorSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class TRandomUser : public QObject {
public:
    TRandomUser(TUpdaterRig& rig, unsigned seed, int actions, bool paced)
        : rig(rig), seed(seed), rng(seed), remaining(actions), paced(paced)
    {
        clock.start();
        lastStep.start();
        connect(&watch, &QTimer::timeout, this, [this] { Check(); });
        watch.start(50);
        Watch();
        Next();
    }

    QStringList Taken;   // the actions, in order
    QString Failure;     // the first invariant that did not hold
    bool Finished() const { return finished; }
    bool ProgramEnded() const { return programEnded; }
    int Loaded = 0;      // transfers that ended with "New Firmware is loaded."
    int WriteFailed = 0; // transfers that ended with "Program write failed - please repeat"
    int InsideWaits = 0; // actions taken while a wait for the radio was in progress
    unsigned Seed() const { return seed; }
    qint64 SinceLastStepMs() const { return lastStep.elapsed(); }

    // After a (re)start of the program: watch the new windows, and put the sentinel into RADIO.INI.
    void Watch()
    {
        programEnded = false;
        mainCloseAsked = -1;
        QByteArray ini = rig.Folder->ReadIni();
        ini.replace(QByteArray("CommsPort=") + QByteArray::number(PortIndex), SentinelPort);
        rig.Folder->WriteIni(ini);
        connect(TheUpdaterWindow()->statusLines, &QPlainTextEdit::textChanged, this, [this] {
            // Checked the moment the line appears, before the radio can be switched off.
            const bool loaded = rig.Lines().contains(QStringLiteral("New Firmware is loaded."));
            if (loaded && !wasLoaded) {
                ++Loaded;
                if (!rig.FlashHoldsImage())
                    Fail(QStringLiteral("\"New Firmware is loaded.\" while the radio's flash does not hold the image"));
            }
            wasLoaded = loaded;
            const bool failed = rig.Lines().contains(QStringLiteral("Program write failed - please repeat"));
            if (failed && !wasFailed)
                ++WriteFailed;
            wasFailed = failed;
        });
    }

    // The program has ended: its port must be in RADIO.INI.
    void CheckIniWritten()
    {
        const QByteArray ini = rig.Folder->ReadIni();
        if (ini.contains(SentinelPort) || !ini.contains("CommsPort=" + QByteArray::number(PortIndex)))
            Fail(QStringLiteral("the program ended without writing its port (COM%1) to RADIO.INI").arg(PortIndex + 1));
    }

private:
    TUpdaterRig& rig;
    unsigned seed;
    std::mt19937 rng;
    int remaining;
    bool paced;
    bool finished = false;
    bool programEnded = false;
    bool wasLoaded = false;
    bool wasFailed = false;
    QElapsedTimer clock;
    QElapsedTimer lastStep;
    QTimer watch;
    qint64 closeAsked = -1;     // when the updater was asked to close
    qint64 mainCloseAsked = -1; // when the main window was asked to close
    bool mainCloseOnStop = false; // the main window's close waits on the updater's stop question

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    void Fail(const QString& why)
    {
        if (Failure.isEmpty())
            Failure = why;
    }

    // The longest a close may be put off: a wait's time-out, plus the packets on the wire.
    qint64 CloseAllowanceMs() const { return 5000 + 2000 + (paced ? 3 * 1100 : 500); }

    void Check()
    {
        if (finished) {
            // Wind down from inside whatever loop is running, so that every loop can return.
            if (!programEnded)
                AnswerStopQuestion(QStringLiteral("Stop"));
            if (!programEnded && TheUpdaterWindow()->isVisible())
                TheUpdaterWindow()->close();
            if (!programEnded && ThePortDialog()->isVisible())
                ThePortDialog()->reject();
            return;
        }
        if (programEnded)
            return;
        if (WaitInProgress() && !TheUpdaterWindow()->isVisible())
            Fail(QStringLiteral("a wait for the radio runs while the updater window is hidden"));
        const qint64 now = clock.elapsed();
        // A close during the transfer is a question until it is answered: Stop closes, Continue
        // (or the transfer ending first) keeps the window up to show the outcome.
        if (TheUpdaterWindow()->stopQuestion()) {
            closeAsked = -1;
            if (mainCloseAsked >= 0)
                mainCloseOnStop = true;
            mainCloseAsked = -1;
        }
        if (!TheUpdaterWindow()->isVisible())
            closeAsked = -1;
        else if (closeAsked >= 0 && now - closeAsked > CloseAllowanceMs())
            Fail(QStringLiteral("the updater window was asked to close %1 ms ago and is still up").arg(now - closeAsked));
        if (TheMainWindow()->isVisible() && mainCloseAsked >= 0 && now - mainCloseAsked > CloseAllowanceMs())
            Fail(QStringLiteral("the main window was asked to close %1 ms ago and is still up").arg(now - mainCloseAsked));
        if (!TheMainWindow()->isVisible() && !programEnded) {
            programEnded = true;
            CheckIniWritten();
        }
        static const QList<QStringList> shapes = {
            {QStringLiteral("Switch on Tavro")}, {QString()}, {QStringLiteral("Ready to program")},
            {QStringLiteral("Cannot read from device. Please try again."), QStringLiteral("Ready to program")},
            {QStringLiteral("Bootloader not active")}, {QStringLiteral("Sending new Tavro firmware...")},
            FailedLines, SuccessLines};
        if (!shapes.contains(rig.Lines()))
            Fail(QStringLiteral("the status area reads: ") + rig.Lines().join(QStringLiteral(" | ")));
        if (!Failure.isEmpty())
            finished = true;
    }

    void Next()
    {
        if (finished)
            return;
        // While the radio is being talked to, a user mostly watches.
        const bool watching = WaitInProgress() && Pick(5) != 0;
        const int pause = watching || Pick(10) == 0 ? 500 + Pick(2500) : Pick(400);
        QTimer::singleShot(pause, this, [this] { Step(); });
    }

    void Take(const QString& action)
    {
        Taken << QStringLiteral("%1 %2%3").arg(clock.elapsed()).arg(WaitInProgress() ? QStringLiteral("[in a wait] ") : QString(), action);
        if (qEnvironmentVariableIsSet("TAVRO_VERBOSE") && !programEnded)
            qInfo("%s [port %d open %d link %d, boot state %d, wait %d timeout %d expected %d timer1 %d, updater %s: %s]",
                  qPrintable(Taken.back()), PortIndex + 1, PortOpen, TheMainWindow()->comm->Enabled(), BootState, WaitInProgress(),
                  ReplyTimeout, ReplyExpected, TheUpdaterWindow()->bootTimer->isActive(), TheUpdaterWindow()->isVisible() ? "up" : "hidden",
                  qPrintable(rig.Lines().join(QStringLiteral(" | "))));
    }

    // Clicks the question's button with that text; false when no question is up.
    static bool AnswerStopQuestion(const QString& text)
    {
        QMessageBox* box = TheUpdaterWindow()->stopQuestion();
        if (!box)
            return false;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text)
                b->click();
        return true;
    }

    void Step()
    {
        lastStep.restart();
        Check();
        if (finished)
            return;
        if (remaining-- <= 0) {
            finished = true;
            return;
        }
        // The next step is due whatever this one does: opening a window runs a modal loop.
        Next();
        if (programEnded) {
            Take(QStringLiteral("(the program has ended)"));
            return;
        }
        if (TheUpdaterWindow()->stopQuestion()) {
            const int answer = Pick(3); // Stop, Continue, or look at it a while longer
            if (answer < 2) {
                Take(answer == 0 ? QStringLiteral("answer Stop") : QStringLiteral("answer Continue"));
                if (answer == 0) {
                    closeAsked = clock.elapsed();
                    if (mainCloseOnStop)
                        mainCloseAsked = closeAsked;
                }
                mainCloseOnStop = false;
                AnswerStopQuestion(answer == 0 ? QStringLiteral("Stop") : QStringLiteral("Continue"));
                return;
            }
        }
        if (WaitInProgress())
            ++InsideWaits;
        const bool updaterUp = TheUpdaterWindow()->isVisible();
        const bool dialogUp = QApplication::activeModalWidget() != nullptr && !TheUpdaterWindow()->stopQuestion();
        // A user mostly does what the window invites; the rest happens less often.
        enum Action { Open, Close, Escape, Click, Setup, Off, Cycle, Unplug, Replug, CloseMain, Force };
        const bool linkUp = PortOpen && TheMainWindow()->comm->Enabled();
        const QList<QPair<Action, int>> weights =
            updaterUp ? QList<QPair<Action, int>>{{Click, 16}, {Close, 3}, {Escape, 3}, {Off, 2}, {Cycle, 5}, {Unplug, 1},
                                                  {Replug, 3}, {CloseMain, 1}, {Force, 3}, {Open, 1}, {Setup, 1}}
                      : QList<QPair<Action, int>>{{Open, 16}, {Setup, linkUp ? 2 : 10}, {Off, 1}, {Cycle, 3}, {Unplug, 1},
                                                  {Replug, 4}, {CloseMain, 1}, {Click, 1}, {Close, 1}};
        int total = 0;
        for (const auto& w : weights)
            total += w.second;
        int roll = Pick(total);
        Action action = weights.front().first;
        for (const auto& w : weights) {
            if (roll < w.second) {
                action = w.first;
                break;
            }
            roll -= w.second;
        }
        switch (action) {
        case Open:
            Take(QStringLiteral("choose Update Tavro"));
            if (!dialogUp)
                TheMainWindow()->updateAction->trigger();
            break;
        case Close:
            Take(QStringLiteral("close the updater"));
            if (updaterUp) {
                if (closeAsked < 0)
                    closeAsked = clock.elapsed();
                TheUpdaterWindow()->close();
            }
            break;
        case Escape:
            Take(QStringLiteral("press Escape"));
            if (updaterUp) {
                if (closeAsked < 0)
                    closeAsked = clock.elapsed();
                QTest::keyClick(TheUpdaterWindow(), Qt::Key_Escape);
            }
            break;
        case Click:
            Take(QStringLiteral("click Update now"));
            if (updaterUp)
                QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            break;
        case Setup: {
            const int port = Pick(5) == 0 ? 1 : 0;
            Take(QStringLiteral("choose COM%1 in Setup").arg(port + 1));
            if (!dialogUp) {
                QTimer::singleShot(Pick(300), ThePortDialog(), [port] {
                    if (ThePortDialog()->isVisible()) {
                        ThePortDialog()->portGroup->SetItemIndex(port);
                        ThePortDialog()->accept();
                    }
                });
                TheMainWindow()->setupAction->trigger();
            }
            break;
        }
        case Off:
            Take(QStringLiteral("switch the radio off"));
            rig.Radio->SwitchOff();
            break;
        case Cycle: {
            // Now and then the radio refuses or ignores a block after this power-on.
            TRadioOptions& o = rig.Radio->Options();
            o.RefuseAt = Pick(10) == 0 ? int(rig.Radio->Writes.size()) + 1 + Pick(3) : 0;
            o.SilentAt = Pick(12) == 0 ? int(rig.Radio->Writes.size()) + 1 + Pick(3) : 0;
            Take(QStringLiteral("switch the radio off and on (refuse at %1, silent at %2)").arg(o.RefuseAt).arg(o.SilentAt));
            rig.Radio->SwitchOff();
            rig.Radio->InstallFactoryFirmware();
            rig.Radio->SwitchOn();
            break;
        }
        case Unplug:
            Take(QStringLiteral("pull the adapter out"));
            if (rig.Plugged())
                rig.Unplug();
            break;
        case Replug:
            Take(QStringLiteral("plug the adapter back in"));
            rig.Replug();
            break;
        case CloseMain:
            Take(QStringLiteral("close the main window"));
            if (!dialogUp || updaterUp) { // from the main window, or forced while the updater is up
                if (mainCloseAsked < 0)
                    mainCloseAsked = clock.elapsed();
                TheMainWindow()->close();
            }
            break;
        case Force:
            // What no user can reach while the updater is up, tried all the same.
            Take(QStringLiteral("force the main window's menu and the port dialog"));
            if (updaterUp) {
                TheMainWindow()->updateAction->trigger();
                TheMainWindow()->setupAction->trigger();
                ThePortDialog()->portGroup->SetItemIndex(Pick(4) == 0 ? 1 : 0);
            }
            break;
        }
    }
};

// A hang loses no evidence: Qt Test's time-out and our own watchdog print the seed and the actions.
static TRandomUser* CurrentUser = nullptr;
static QtMessageHandler PreviousHandler = nullptr;

static void PrintEvidence(const char* why)
{
    if (!CurrentUser)
        return;
    std::fprintf(stderr, "random user: %s, seed %u (replay: TAVRO_SEED=%u)\nactions (ms since start):\n  %s\n", why,
                 CurrentUser->Seed(), CurrentUser->Seed(), qPrintable(CurrentUser->Taken.join(QStringLiteral("\n  "))));
    std::fflush(stderr);
}

static void EvidenceOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg)
        PrintEvidence(qPrintable(message));
    if (PreviousHandler)
        PreviousHandler(type, context, message);
}

class TestRandomUser : public QObject {
    Q_OBJECT

private slots:
    void randomUser()
    {
        const unsigned seed = qEnvironmentVariableIsSet("TAVRO_SEED") ? qEnvironmentVariable("TAVRO_SEED").toUInt()
                                                                       : static_cast<unsigned>(std::time(nullptr));
        const int actions = qEnvironmentVariableIsSet("TAVRO_ACTIONS") ? qEnvironmentVariableIntValue("TAVRO_ACTIONS") : 100;
        const bool paced = seed % 2 == 1;
        qInfo("random user: seed %u, %d actions, radio %s (replay: TAVRO_SEED=%u TAVRO_ACTIONS=%d)", seed, actions,
              paced ? "paced at 9600 baud" : "unpaced", seed, actions);

        TRadioOptions options;
        options.StatusIntervalMs = 200;
        options.Paced = paced;
        TUpdaterRig rig(SmallImage(3 * 1024 + 100), options);
        QVERIFY(rig.Start());
        const double cpuBefore = ProcessorSeconds();
        QElapsedTimer wall;
        wall.start();

        TRandomUser user(rig, seed, actions, paced);
        CurrentUser = &user;
        PreviousHandler = qInstallMessageHandler(EvidenceOnFatal);
        // Timers still fire inside any nested loop: a hang is told long before Qt Test's limit.
        QTimer hangWatch;
        connect(&hangWatch, &QTimer::timeout, this, [&user] {
            if (user.SinceLastStepMs() > 60000 && !user.Finished()) {
                PrintEvidence("no action for a minute: the program hangs");
                std::abort();
            }
        });
        hangWatch.start(1000);
        int restarts = 0;
        while (!user.Finished()) {
            QTest::qWait(20);
            // Out here no window's loop is running: a program that ended is started again.
            if (user.ProgramEnded() && !user.Finished()) {
                DestroyWindows();
                ResetLinkState();
                CreateWindows();
                TheMainWindow()->show();
                user.Watch();
                ++restarts;
            }
        }
        // Wind down: every window closes, every wait returns.
        QElapsedTimer windDown;
        windDown.start();
        while ((TheUpdaterWindow()->isVisible() || ThePortDialog()->isVisible() || WaitInProgress()) && windDown.elapsed() < 30000) {
            if (QMessageBox* box = TheUpdaterWindow()->stopQuestion()) {
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == QLatin1String("Stop"))
                        b->click();
            }
            if (TheUpdaterWindow()->isVisible())
                TheUpdaterWindow()->close();
            if (ThePortDialog()->isVisible())
                ThePortDialog()->reject();
            QTest::qWait(50);
        }
        hangWatch.stop();
        const double cpuShare = (ProcessorSeconds() - cpuBefore) / (wall.elapsed() / 1000.0);
        qInfo("random user: %d actions in %.1f s, %d inside a wait; updates: %d loaded, %d failed; %d restarts; %.1f%% of a processor",
              int(user.Taken.size()), wall.elapsed() / 1000.0, user.InsideWaits, user.Loaded, user.WriteFailed, restarts, 100 * cpuShare);
        QString failure = user.Failure;
        if (failure.isEmpty() && (TheUpdaterWindow()->isVisible() || WaitInProgress()))
            failure = QStringLiteral("the updater did not close once the user stopped");
        // The last end of the program is checked as every other one.
        if (failure.isEmpty() && TheMainWindow()->isVisible()) {
            if (!TheMainWindow()->close())
                failure = QStringLiteral("the main window did not close at the end");
            user.CheckIniWritten();
            if (failure.isEmpty())
                failure = user.Failure;
        }
        CurrentUser = nullptr;
        qInstallMessageHandler(PreviousHandler);
        // A wait that spun would keep a processor busy for the seconds it lasts.
        if (failure.isEmpty() && cpuShare > 0.5)
            failure = QStringLiteral("the program kept %1% of a processor busy").arg(100 * cpuShare, 0, 'f', 1);
        if (!failure.isEmpty()) {
            qWarning("random user failed, seed %u: %s\nactions (ms since start):\n  %s", seed, qPrintable(failure),
                     qPrintable(user.Taken.join(QStringLiteral("\n  "))));
            QFAIL(qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(failure)));
        }
    }
};

TAVRO_TEST_MAIN(TestRandomUser)
#include "test_random_user.moc"
