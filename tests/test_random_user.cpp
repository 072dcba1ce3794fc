// A randomized user against the virtual radio. Invariants are checked after every action and every
// 50 ms.
//
// The seed alone decides the plan: a run is a string of episodes (an update, a look at the radio
// and a return to update it, a close before the radio is identified, a single other action), each
// a fixed list of steps, and where a step may be one of several actions the choice comes from a
// fixed table. Every step draws the same three numbers whatever happens meanwhile, and an action
// that cannot apply when its moment comes does nothing, so a seed replays the same actions in the
// same order. A step fires after a pause, or at a moment the radio sees: when a command reaches it
// (from its own handler, so inside the updater's wait for the answer) or a given time after the
// program command; or once "Update now" can be clicked, or once no wait is in progress.
//
// At the end the run fails when too few actions landed inside a wait, too few updates ended either
// way, or the processor was busy while a wait had nothing to do.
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
#include "tests/support/Platform.h"
#include "tests/support/ProcessTime.h"
#ifndef _WIN32
#include "tests/support/SlowOpen.h"
#endif
#include "tests/support/UpdaterRig.h"
#include "tests/support/Windows.h"
#include <QAbstractButton>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <deque>
#include <random>

// The port RADIO.INI is set to after every start: the program never uses it, so a run that ends
// without writing its port leaves it there to be seen.
static const QByteArray SentinelPort = "CommsPort=9";
static const QString CheckDiffers = QStringLiteral("Check failed: the radio holds something other than what was written.");
static const QString CheckNoAnswer =
    QStringLiteral("Not checked: the radio did not answer. To see its version, restart it and open the update window.");

// The share of actions a run must carry out inside a wait; README has what runs measured.
static constexpr double MinInsideWaitShare = 0.12;
// The processor's share while a wait had nothing to do; a wait that spins keeps it near 100 %.
// Under Wine every wait for a character ends at once on a pseudo-terminal, so the port looks for
// bytes every 5 ms, and each look goes through Wine's server: about a third of a core, measured.
static double MaxQuietWaitProcessor()
{
    return UnderWine() ? 0.6 : 0.25;
}
static constexpr double MinQuietWaitSeconds = 1.0; // measured over less, the share says nothing
// Passes of a wait's loop per second while it has nothing to do: one per event when it blocks
// (timers, the port's notices; under Wine the port's looks every 5 ms), tens of thousands when it
// spins. Under Wine a spinning wait's processor time goes largely to Wine's server, which the
// share above does not see.
static constexpr double MaxQuietWaitPassesPerSecond = 2000;

enum class TAction { Prepare, Open, Close, Escape, Click, Cycle, Setup, Off, Unplug, Replug, CloseMain, Force, Stop, Continue, Idle };
// When a step fires: after a pause; at the n-th command the radio gets from now; a short time after
// the radio gets the program command; once "Ready to program" shows; once no wait is in progress.
enum class TMoment { Clock, Command, ProgramCommand, Ready, Settled };

struct TChoice {
    TAction Action;
    TMoment Moment;
};

struct TStep {
    TChoice What;
    int DelayMs;   // the pause, or the time after the moment
    int Nth;       // for TMoment::Command: counted from the step's arming
    unsigned Param; // which port, which port dialog delay
    // For switching the radio on: the write it refuses or ignores, counted from the power-on; 0: none.
    int RefuseAt = 0;
    int SilentAt = 0;
    // And now and then stores the first write wrong (block 0, which the check reads), or does not
    // answer the check after the write.
    int MisstoreAt = 0;
    bool SilentAfterWrite = false;
};

using A = TAction;
using M = TMoment;

// While the radio is being identified. A click here is the old fault's trigger when an earlier
// showing left "Update now" enabled; a close just after the program command leaves the window
// hidden before the query starts.
static const TChoice DuringQuery[] = {
    {A::Click, M::Command},  {A::Click, M::Command},        {A::Open, M::Command},          {A::Close, M::Command},
    {A::Escape, M::Command}, {A::CloseMain, M::Command},    {A::Off, M::Command},           {A::Unplug, M::Command},
    {A::Force, M::Command},  {A::Close, M::ProgramCommand}, {A::Setup, M::Command},         {A::Click, M::Command},
    {A::Force, M::Command},  {A::Open, M::Command},
};
// Coming back to a radio looked at before: "Update now" was left enabled by that showing.
static const TChoice DuringQueryAgain[] = {
    {A::Click, M::Command}, {A::Click, M::Command}, {A::Click, M::Command}, {A::Click, M::Command},
    {A::Close, M::Command}, {A::Escape, M::Command},
};
// While blocks are written.
static const TChoice DuringTransfer[] = {
    {A::Force, M::Command},  {A::Open, M::Command},      {A::Setup, M::Command}, {A::Click, M::Command},
    {A::Close, M::Command},  {A::Close, M::Command},     {A::Escape, M::Command}, {A::Escape, M::Command},
    {A::CloseMain, M::Command}, {A::Off, M::Command},    {A::Unplug, M::Command}, {A::Force, M::Command},
    {A::Open, M::Command},   {A::Setup, M::Command},
};
// The stop question, if one is up.
static const TChoice Answer[] = {
    {A::Stop, M::Clock}, {A::Continue, M::Clock}, {A::Stop, M::Command}, {A::Continue, M::Command}, {A::Click, M::Command},
};
// Inside a wait, what must change nothing.
static const TChoice Harmless[] = {
    {A::Click, M::Command}, {A::Force, M::Command}, {A::Open, M::Command}, {A::Setup, M::Command},
};
static const TChoice LeaveEarly[] = {
    {A::Close, M::ProgramCommand}, {A::Close, M::ProgramCommand}, {A::Escape, M::ProgramCommand},
};
static const TChoice Other[] = {
    {A::Setup, M::Clock}, {A::Setup, M::Clock}, {A::Unplug, M::Clock},    {A::Replug, M::Clock}, {A::Off, M::Clock},
    {A::Open, M::Clock},  {A::Idle, M::Clock},  {A::CloseMain, M::Clock}, {A::Force, M::Clock},
};

enum class TEpisode { Update, ComeBack, Leave, Plain, Other };
static const TEpisode Episodes[] = {TEpisode::Update,   TEpisode::Update,   TEpisode::Update,   TEpisode::Update,
                                    TEpisode::ComeBack, TEpisode::ComeBack, TEpisode::ComeBack, TEpisode::ComeBack,
                                    TEpisode::Leave,    TEpisode::Leave,    TEpisode::Leave,    TEpisode::Plain,
                                    TEpisode::Plain,    TEpisode::Other,    TEpisode::Other};

template <size_t N>
static TChoice From(const TChoice (&table)[N], unsigned draw)
{
    return table[draw % N];
}

// The whole plan from the seed: one number per episode and three per step, whatever the run does.
// fixedEnds gets, for each hundred, the step after its fixed episodes.
static std::vector<TStep> Plan(unsigned seed, int actions, std::vector<size_t>* fixedEnds)
{
    std::mt19937 rng(seed);
    std::vector<TStep> plan;
    // nth: at which of the radio's read and write commands a radio-timed step fires; 0 draws it (1 or 2).
    auto step = [&](auto pick, int nth = 0) {
        const unsigned choice = rng(), delay = rng(), param = rng();
        const TChoice what = pick(choice);
        int delayMs = 0;
        switch (what.Moment) {
        case M::Clock: // mostly quick, now and then a user who watches for a while
            delayMs = delay % 10 == 0 ? 500 + int(delay / 10 % 2500) : int(delay / 10 % 400);
            break;
        case M::ProgramCommand: // after the bootloader's answer, mostly before the query starts
            delayMs = 5 + int(delay % 100);
            break;
        case M::Ready:
        case M::Settled:
            delayMs = int(delay % 400);
            break;
        case M::Command:
            break;
        }
        TStep s{what, delayMs, what.Moment != M::Command ? 0 : nth > 0 ? nth : 1 + int(param / 7 % 2), param};
        // Now and then the radio refuses or ignores one of the first three writes after a power-on.
        if (what.Action == A::Prepare || what.Action == A::Cycle) {
            s.RefuseAt = param % 5 == 0 ? 1 + int(param / 5 % 3) : 0;
            s.SilentAt = param % 9 == 1 ? 1 + int(param / 9 % 3) : 0;
            s.MisstoreAt = param % 11 == 3 ? 1 : 0;
            s.SilentAfterWrite = param % 13 == 5;
        }
        plan.push_back(s);
    };
    auto fixed = [](TAction a, TMoment m) { return [a, m](unsigned) { return TChoice{a, m}; }; };
    auto from = [](const auto& table) { return [&table](unsigned c) { return From(table, c); }; };
    // Update now, two moments inside the block waits, and the stop question if one is up. The next
    // episode starts by closing the window once the outcome is on show.
    auto transfer = [&] {
        step(fixed(A::Click, M::Ready));
        step(from(DuringTransfer));
        step(from(DuringTransfer), 1);
        step(from(Answer));
    };
    // Just an update, with a radio that takes it (refuse 0) or refuses its second write.
    auto plain = [&](int refuse) {
        step(fixed(A::Prepare, M::Settled));
        if (refuse >= 0) {
            plan.back().RefuseAt = refuse;
            plan.back().SilentAt = 0;
            plan.back().MisstoreAt = 0;
            plan.back().SilentAfterWrite = false;
        }
        step(fixed(A::Open, M::Clock));
        step(fixed(A::Click, M::Ready));
        step(from(Harmless));
    };
    // An update whose window is closed at its first write and Stop answered at the next: the
    // transfer must end after that block, with its record, and the window close by itself.
    auto stopping = [&] {
        step(fixed(A::Prepare, M::Settled));
        plan.back().RefuseAt = plan.back().SilentAt = plan.back().MisstoreAt = 0;
        plan.back().SilentAfterWrite = false;
        step(fixed(A::Open, M::Clock));
        step(fixed(A::Click, M::Ready));
        step(fixed(A::Close, M::Command), 1);
        step(fixed(A::Stop, M::Command), 1);
    };
    // The updater closed between the bootloader's answer and the query, and opened again.
    auto leave = [&] {
        step(fixed(A::Prepare, M::Settled));
        step(fixed(A::Open, M::Clock));
        step(from(LeaveEarly));
        // Later than the next query tick, while a query that should not run would be waiting.
        step(fixed(A::Open, M::Clock));
        plan.back().DelayMs = 600 + int(plan.back().Param % 900);
    };
    size_t chunkEnds = 0;
    while (int(plan.size()) < actions) {
        // Every hundred actions hold an update that must load, one that must fail, a close before
        // the query and a Stop answered during a transfer, whatever else the draws bring, so that
        // a run can be held to a minimum of outcomes and meets each of these at least once.
        if (plan.size() >= chunkEnds) {
            chunkEnds += 100;
            const bool refusedFirst = rng() % 2 == 1;
            plain(refusedFirst ? 2 : 0);
            plain(refusedFirst ? 0 : 2);
            leave();
            stopping();
            fixedEnds->push_back(plan.size());
        }
        switch (Episodes[rng() % (sizeof Episodes / sizeof Episodes[0])]) {
        case TEpisode::Update:
            step(fixed(A::Prepare, M::Settled));
            step(fixed(A::Open, M::Clock));
            step(from(DuringQuery), 1); // the query's read command
            transfer();
            break;
        case TEpisode::ComeBack:
            step(fixed(A::Prepare, M::Settled));
            step(fixed(A::Open, M::Clock));
            step(from(Harmless), 1);
            step(fixed(A::Close, M::Ready));
            step(fixed(A::Cycle, M::Clock));
            step(fixed(A::Open, M::Clock));
            step(from(DuringQueryAgain), 1);
            transfer();
            break;
        case TEpisode::Leave:
            leave();
            break;
        case TEpisode::Plain:
            plain(-1);
            break;
        case TEpisode::Other:
            step(from(Other));
            break;
        }
    }
    plan.resize(size_t(actions));
    return plan;
}

static QString Describe(const TStep& s)
{
    static const char* const names[] = {"get ready (the updater closed, the adapter in, COM1, the radio off and on)", "open the updater", "close the updater",
                                        "press Escape", "click Update now", "switch the radio off and on",
                                        "choose a port in Setup", "switch the radio off", "pull the adapter out",
                                        "plug the adapter back in", "close the main window",
                                        "force the main window's menu and the port dialog", "answer Stop", "answer Continue",
                                        "wait"};
    QString moment;
    switch (s.What.Moment) {
    case M::Clock:
        moment = QStringLiteral(" after %1 ms").arg(s.DelayMs);
        break;
    case M::Command:
        moment = QStringLiteral(" at the radio's command %1 from now").arg(s.Nth);
        break;
    case M::ProgramCommand:
        moment = QStringLiteral(" %1 ms after the program command").arg(s.DelayMs);
        break;
    case M::Ready:
        moment = QStringLiteral(" %1 ms after \"Ready to program\"").arg(s.DelayMs);
        break;
    case M::Settled:
        moment = QStringLiteral(" %1 ms after no wait is in progress").arg(s.DelayMs);
        break;
    }
    if (s.RefuseAt > 0)
        moment += QStringLiteral(", the radio to refuse write %1").arg(s.RefuseAt);
    if (s.SilentAt > 0)
        moment += QStringLiteral(", the radio to ignore write %1").arg(s.SilentAt);
    if (s.MisstoreAt > 0)
        moment += QStringLiteral(", the radio to store write %1 wrong").arg(s.MisstoreAt);
    if (s.SilentAfterWrite)
        moment += QStringLiteral(", the radio not to answer the check");
    return QString::fromLatin1(names[int(s.What.Action)]) + moment;
}


// How long the port's openings take from a Setup choice on (a slow adapter, a Bluetooth port):
// held inside the system's open(), which only Linux lets a test do.
static int OpeningHoldMs(const TStep& s)
{
#ifdef _WIN32
    Q_UNUSED(s);
    return 0;
#else
    if (s.What.Action != A::Setup && s.What.Action != A::Prepare)
        return 0;
    static const int held[] = {0, 0, 0, 0, 0, 300, 1500, 4000};
    return held[s.Param / 300 % 8];
#endif
}

static QString DescribeHold(const TStep& s)
{
    const int ms = OpeningHoldMs(s);
    return ms > 0 ? QStringLiteral(", the port's openings taking %1 ms from now").arg(ms) : QString();
}

// Clicks the question's button with that text; false when no question is up.
static bool ClickStopQuestion(const QString& text)
{
    QMessageBox* box = TheUpdaterWindow()->stopQuestion();
    if (!box)
        return false;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            b->click();
    return true;
}


class TRandomUser : public QObject {
public:
    TRandomUser(TUpdaterRig& rig, unsigned seed, int actions, bool paced)
        : rig(rig), seed(seed), plan(Plan(seed, actions, &fixedEnds)), paced(paced)
    {
        clock.start();
        lastStep.start();
        connect(&watch, &QTimer::timeout, this, [this] { Check(); });
        watch.start(50);
        connect(rig.Radio.get(), &TVirtualRadio::CommandArrived, this, [this](char command, int) { RadioCommand(command); });
        Watch();
        rig.Radio->SwitchOn();
        Arm();
    }

    QStringList Taken;   // the actions, in order, with their times
    QString Failure;     // the first invariant that did not hold
    // Every action taken, and what the last ones started has ended: a transfer is over, and a
    // window that Stop closes has closed.
    bool Finished() const { return finished && (!Failure.isEmpty() || (!WaitInProgress() && !stopClosePending)); }
    bool ProgramEnded() const { return programEnded; }
    int Loaded = 0;      // transfers that ended with "New Firmware is loaded."
    int WriteFailed = 0; // transfers that ended with "Program write failed - please repeat"
    int InsideWaits = 0; // actions carried out inside a wait for the radio, at their moment
    int Late = 0;        // actions whose moment did not come and fired on their time limit
    int LateInsideWaits = 0; // of those, the ones that happened to fire inside a wait
    int StopsAnswered = 0;   // Stop chosen while a transfer ran
    int UpdateRecords = 0;   // the history's records of updates, each checked against its outcome
    // The hundreds whose fixed episodes the run took whole: each holds an update that loads, one
    // that fails and a Stop answered during a transfer.
    int FixedParts() const { return int(std::count_if(fixedEnds.begin(), fixedEnds.end(), [this](size_t e) { return e <= plan.size(); })); }
    double QuietCpuSeconds = 0;  // processor time while a wait was in progress and the radio got nothing
    double QuietWallSeconds = 0;
    long long QuietPasses = 0;   // passes of the wait's loop meanwhile
    unsigned Seed() const { return seed; }
    qint64 SinceLastStepMs() const { return lastStep.elapsed(); }
    QString State() const
    {
        return QStringLiteral("next step %1 of %2 (%3), program %4, updater %5, wait depth %6, boot state %7")
            .arg(next + 1)
            .arg(plan.size())
            .arg(next < plan.size() ? Describe(plan[next]) : QStringLiteral("none"))
            .arg(programEnded ? QStringLiteral("ended") : QStringLiteral("running"))
            .arg(!programEnded && TheUpdaterWindow()->isVisible() ? QStringLiteral("up") : QStringLiteral("hidden"))
            .arg(WaitDepth())
            .arg(BootState);
    }

    // After a (re)start of the program: watch the new windows, and put the sentinel into RADIO.INI.
    void Watch()
    {
        programEnded = false;
        mainCloseAsked = -1;
        lastCheckAt = -1; // the time the program was down is no time the window stood still
        QByteArray ini = rig.Folder->ReadIni();
        ini.replace(QByteArray("CommsPort=") + QByteArray::number(PortIndex), SentinelPort);
        rig.Folder->WriteIni(ini);
        connect(TheUpdaterWindow()->statusLines, &QPlainTextEdit::textChanged, this, [this] { LinesChanged(); });
        TheUpdaterWindow()->installEventFilter(this);
    }

    // Chooses Stop or Continue when the question is up; false when it is not.
    bool AnswerStopQuestion(const QString& text)
    {
        const int writes = int(rig.Radio->Writes.size());
        if (!ClickStopQuestion(text))
            return false;
        if (text == QLatin1String("Stop") && !stopAnswered) {
            stopAnswered = true;
            writesAtStop = writes;
            ++StopsAnswered;
        }
        return true;
    }

    // The harness closes the updater itself: not the close that Stop must bring.
    template <class Close>
    void CloseUpdater(Close&& close)
    {
        closingByUs = true;
        close();
        closingByUs = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && watched == TheUpdaterWindow() && stopClosePending) {
            stopClosePending = false;
            if (closingByUs)
                Fail(QStringLiteral("after Stop the updater stayed up until it was closed again"));
        }
        return QObject::eventFilter(watched, event);
    }

public:

    // The program has ended: its port must be in RADIO.INI.
    void CheckIniWritten()
    {
        const QByteArray ini = rig.Folder->ReadIni();
        if (ini.contains(SentinelPort) || !ini.contains("CommsPort=" + QByteArray::number(PortIndex)))
            Fail(QStringLiteral("the program ended without writing its port (COM%1) to RADIO.INI").arg(PortIndex + 1));
    }

    // Stop, close the updater and leave the port dialog: called from inside whatever loop is
    // running, so that every loop can return.
    void WindDown()
    {
        AnswerStopQuestion(QStringLiteral("Stop"));
        if (TheUpdaterWindow()->isVisible())
            CloseUpdater([] { TheUpdaterWindow()->close(); });
        if (ThePortDialog()->isVisible())
            ThePortDialog()->reject();
    }

    // What the history holds is checked against every outcome so far: one record per update.
    void CheckRecords()
    {
        // Records are written off the window's thread: one still queued is not missing yet. Asked
        // before the file is read, so that a record written in between is read too.
        const bool writing = TheUpdaterWindow() && TheUpdaterWindow()->recordsPending() > 0;
        QFile file(rig.HistoryPath());
        QList<QJsonObject> updates;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.isEmpty())
                    continue;
                QJsonParseError error{};
                const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
                if (error.error != QJsonParseError::NoError) {
                    Fail(QStringLiteral("the history holds a line that is no JSON: ") + QString::fromUtf8(line));
                    return;
                }
                const QString result = o.value(QStringLiteral("result")).toString();
                if (result != QLatin1String("identified") && result != QLatin1String("not identified"))
                    updates << o;
            }
        }
        for (; recordsChecked < updates.size() && !outcomes.empty(); ++recordsChecked, outcomes.pop_front()) {
            const QJsonObject& r = updates[recordsChecked];
            const TOutcome& o = outcomes.front();
            const QString result = r.value(QStringLiteral("result")).toString();
            const QString said = QStringLiteral("the record of update %1 says %2 (%3)").arg(recordsChecked + 1).arg(result, r.value(QStringLiteral("reason")).toString());
            if (o.Loaded && (result != QLatin1String("written") || r.value(QStringLiteral("blocks_written")) != r.value(QStringLiteral("blocks_total"))))
                Fail(said + QStringLiteral(", while the window said \"New Firmware is loaded.\""));
            else if (!o.Loaded && result == QLatin1String("written"))
                Fail(said + QStringLiteral(", while the window said the write failed"));
            else if (o.Stopped != (result == QLatin1String("stopped")))
                Fail(said + (o.Stopped ? QStringLiteral(", while Stop was answered during it") : QStringLiteral(", while Stop was not answered")));
            else if (r.value(QStringLiteral("read_back")).toString() != o.ReadBack)
                Fail(said + QStringLiteral(", read back \"%1\", while the window's check said \"%2\"").arg(r.value(QStringLiteral("read_back")).toString(), o.ReadBack));
            ++UpdateRecords;
        }
        if (updates.size() > recordsChecked)
            Fail(QStringLiteral("the history holds %1 update record(s) for %2 update(s) that ended").arg(updates.size()).arg(recordsChecked));
        else if (!outcomes.empty() && !writing)
            Fail(QStringLiteral("an update ended without its record in the history"));
    }

private:
    // How a transfer ended, as the window showed it, for its record to be checked against.
    struct TOutcome {
        bool Loaded;
        bool Stopped;
        QString ReadBack; // as the record must say it
    };

    static QString ReadBackOf(const QString& lastLine, bool differs)
    {
        if (differs)
            return QStringLiteral("differs");
        if (lastLine.startsWith(QLatin1String("Checked: ")))
            return QStringLiteral("match");
        if (lastLine.startsWith(QLatin1String("Not checked: the radio did not answer")))
            return QStringLiteral("no answer");
        return QStringLiteral("not checked");
    }

    TUpdaterRig& rig;
    unsigned seed;
    std::vector<size_t> fixedEnds;
    std::vector<TStep> plan;
    std::deque<TOutcome> outcomes; // ended, their records not yet checked
    int recordsChecked = 0;
    bool stopAnswered = false;     // during the transfer on show
    int writesAtStop = 0;          // the radio's write commands when Stop was answered
    bool stopClosePending = false; // a transfer ended after Stop: the window must close by itself
    bool closingByUs = false;      // the harness itself closes the updater
    qint64 stopCloseSince = -1;
    size_t next = 0;       // the step armed, or due to be
    int armed = 0;         // counts armings, so a stale timer or moment is ignored
    int commandsToGo = 0;  // for an armed TMoment::Command step
    bool awaitingProgram = false, awaitingReady = false, awaitingSettled = false;
    bool paced;
    bool finished = false;
    bool programEnded = false;
    bool wasLoaded = false;
    bool wasFailed = false;
    QElapsedTimer clock;
    QElapsedTimer lastStep;
    QTimer watch;
    qint64 lastCheckAt = -1;
    int heldAtLastCheck = 0;
    qint64 closeAsked = -1;     // when the updater was asked to close
    qint64 mainCloseAsked = -1; // when the main window was asked to close
    bool mainCloseOnStop = false; // the main window's close waits on the updater's stop question
    // The last watch tick, for the processor's share while a wait has nothing to do.
    double tickCpu = -1;
    long long tickPasses = 0;
    qint64 tickWallNs = 0;
    bool tickInWait = false;
    int radioCommands = 0, tickRadioCommands = 0;

    void Fail(const QString& why)
    {
        if (Failure.isEmpty())
            Failure = why;
    }

    // The longest a close may be put off: a wait's time-out, plus the packets on the wire.
    qint64 CloseAllowanceMs() const { return 5000 + 2000 + (paced ? 3 * 1100 : 500); }

    void LinesChanged()
    {
        // Checked the moment the line appears, before the radio can be switched off.
        const QStringList lines = rig.Lines();
        if (lines == QStringList{QStringLiteral("Sending new Tavro firmware...")})
            stopAnswered = false; // a new transfer
        const bool loaded = lines.contains(QStringLiteral("New Firmware is loaded."));
        if (loaded && !wasLoaded) {
            ++Loaded;
            // Only a radio told to store a block wrong may differ, and then the check must not have
            // said "Checked" (below): a radio silent for the check leaves the write to its acknowledgements.
            if (!rig.FlashHoldsImage() && rig.Radio->Options().MisstoreAt == 0)
                Fail(QStringLiteral("\"New Firmware is loaded.\" while the radio's flash does not hold the image"));
            if (stopAnswered)
                Fail(QStringLiteral("Stop was answered, and the transfer went on to \"New Firmware is loaded.\""));
        }
        wasLoaded = loaded;
        const bool failed = lines.contains(QStringLiteral("Program write failed - please repeat"));
        if (failed && !wasFailed)
            ++WriteFailed;
        wasFailed = failed;
        const QString last = lines.back();
        const bool checkSaid = last.startsWith(QLatin1String("Checked: ")) || last.startsWith(QLatin1String("Not checked: "));
        const bool differs = lines.contains(CheckDiffers);
        // A radio that differs is a failure, never "loaded" (the shapes below hold "loaded" to a check's line).
        if (differs && loaded)
            Fail(QStringLiteral("the check found other data, and the status area reads: ") + lines.join(QStringLiteral(" | ")));
        if (differs && rig.FlashHoldsImage())
            Fail(QStringLiteral("the check found other data in a radio that holds the image"));
        if (last.startsWith(QLatin1String("Checked: ")) && !rig.FlashHoldsImage())
            Fail(QStringLiteral("\"Checked\" for a radio that does not hold the image"));
        if ((loaded && checkSaid) || (failed && last == QLatin1String("Program write failed - please repeat"))) {
            outcomes.push_back({loaded, stopAnswered, ReadBackOf(last, differs)});
            if (stopAnswered) {
                const int after = int(rig.Radio->Writes.size()) - writesAtStop;
                if (after > 1)
                    Fail(QStringLiteral("the radio took %1 blocks after Stop").arg(after));
                stopClosePending = true;
            }
        }
        if (awaitingReady && !lines.isEmpty() && lines.back() == QLatin1String("Ready to program")) {
            awaitingReady = false;
            FireLater(plan[next].DelayMs, armed);
        }
    }

    void RadioCommand(char command)
    {
        ++radioCommands;
        if (qEnvironmentVariableIsSet("TAVRO_VERBOSE"))
            qInfo("%lld (the radio gets command %c; %d to go)", clock.elapsed(), command, commandsToGo);
        if (finished)
            return;
        if (command == 'P') {
            // The program command is sent from the greeting's handler, not under a wait.
            if (awaitingProgram) {
                awaitingProgram = false;
                FireLater(plan[next].DelayMs, armed);
            }
            return;
        }
        if (commandsToGo > 0 && --commandsToGo == 0)
            Fire(armed, false); // from the radio's handler: the updater's wait has not returned
    }

    // Sets up the next step's moment; its time limit fires it anyway, as a no-op where it no longer applies.
    void Arm()
    {
        if (finished)
            return;
        if (next >= plan.size()) {
            finished = true;
            return;
        }
        const TStep& s = plan[next];
        const int generation = ++armed;
        commandsToGo = 0;
        awaitingProgram = awaitingReady = awaitingSettled = false;
        int limitMs = 0;
        switch (s.What.Moment) {
        case M::Clock:
            FireLater(s.DelayMs, generation);
            return;
        case M::Command:
            commandsToGo = s.Nth;
            limitMs = 3000;
            break;
        case M::ProgramCommand:
            awaitingProgram = true;
            limitMs = 3000;
            break;
        case M::Ready:
            awaitingReady = true;
            limitMs = 4000;
            break;
        case M::Settled:
            awaitingSettled = true;
            limitMs = 12000;
            break;
        }
        QTimer::singleShot(limitMs, this, [this, generation] { Fire(generation, true); });
    }

    void FireLater(int delayMs, int generation)
    {
        QTimer::singleShot(delayMs, this, [this, generation] { Fire(generation, false); });
    }

    void Fire(int generation, bool late)
    {
        if (generation != armed || finished)
            return;
        ++armed; // nothing else fires this step
        commandsToGo = 0;
        awaitingProgram = awaitingReady = awaitingSettled = false;
        if (late)
            ++Late;
        lastStep.restart();
        Check();
        if (finished) // an invariant failed
            return;
        const TStep s = plan[next++];
        // The next step is armed first (after the last, the run is finished): an action may run a modal loop.
        Arm();
        Act(s, late);
    }

    void Check()
    {
        // After the last action the checks go on until what it started has ended; the harness
        // winds down only then (or at the first failure).
        if (finished && !Failure.isEmpty()) {
            if (!programEnded)
                WindDown();
            return;
        }
        if (!finished) {
            MeasureQuietWait();
            if (awaitingSettled && !WaitInProgress()) {
                awaitingSettled = false;
                FireLater(plan[next].DelayMs, armed);
            }
            // With the updater hidden and no wait in progress nothing talks to the radio: a moment of
            // the radio's or the updater's cannot come, and the step is not kept waiting for it.
            if ((commandsToGo > 0 || awaitingProgram || awaitingReady) && !WaitInProgress() &&
                (programEnded || !TheUpdaterWindow()->isVisible()))
                Fire(armed, true);
        }
        CheckRecords();
        if (programEnded) {
            if (!Failure.isEmpty())
                finished = true;
            return;
        }
        if (WaitDepth() > 1)
            Fail(QStringLiteral("two waits for the radio run at once"));
        CheckOpenings();
        if (WaitInProgress() && !TheUpdaterWindow()->isVisible())
            Fail(QStringLiteral("a wait for the radio runs while the updater window is hidden"));
        const qint64 now = clock.elapsed();
        SeeQuestion();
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
            FailedLines, SuccessLines + QStringList{CheckedUnnamed}, SuccessLines + QStringList{CheckNoAnswer},
            SuccessLines + QStringList{QStringLiteral("Not checked: the check was stopped.")},
            SuccessLines + QStringList{QStringLiteral("Not checked: the port's device went away during the check.")},
            QStringList{SuccessLines[0], CheckDiffers, FailedLines[1]}};
        if (!shapes.contains(rig.Lines()))
            Fail(QStringLiteral("the status area reads: ") + rig.Lines().join(QStringLiteral(" | ")));
        // Stop closes the window as soon as the transfer has ended.
        if (!stopClosePending || WaitInProgress())
            stopCloseSince = -1;
        else if (stopCloseSince < 0)
            stopCloseSince = now;
        else if (now - stopCloseSince > 2000)
            Fail(QStringLiteral("the transfer ended after Stop %1 ms ago and the updater is still up").arg(now - stopCloseSince));
        if (!Failure.isEmpty())
            finished = true;
        // Once what the last actions started has ended, every loop is let go.
        if (Finished())
            WindDown();
    }

    // A port's opening that takes seconds never holds the window, and the window says that the port
    // is being opened only while it is.
    void CheckOpenings()
    {
        const qint64 at = clock.elapsed();
#ifndef _WIN32
        const int heldSoFar = OpeningsHeldSoFar();
        if (lastCheckAt >= 0 && at - lastCheckAt > 1000 && (OpeningsHeldNow() > 0 || heldSoFar != heldAtLastCheck))
            Fail(QStringLiteral("the window stood still for %1 ms while a port's opening was held").arg(at - lastCheckAt));
        heldAtLastCheck = heldSoFar;
#endif
        lastCheckAt = at;
        if (TheMainWindow()->openingLabel->isVisible() && !TheMainWindow()->comm->Opening())
            Fail(QStringLiteral("the main window says \"%1\" with no opening under way").arg(TheMainWindow()->openingLabel->text()));
    }

    // A close during the transfer is a question until it is answered: Stop closes, Continue (or the
    // transfer ending first) keeps the window up to show the outcome. Looked for after every action
    // as well, as the transfer may end before the next tick.
    void SeeQuestion()
    {
        if (programEnded)
            return;
        if (!TheUpdaterWindow()->stopQuestion()) {
            // Gone unanswered (the transfer ended first): the main window's close went with it.
            mainCloseOnStop = false;
            return;
        }
        closeAsked = -1;
        if (mainCloseAsked >= 0)
            mainCloseOnStop = true;
        mainCloseAsked = -1;
    }

    // Processor time from watch tick to watch tick, counted while one wait lasted the whole tick and
    // no command reached the radio: a wait with nothing to do should leave the processor idle.
    void MeasureQuietWait()
    {
        const double cpu = ProcessorSeconds();
        const qint64 wallNs = clock.nsecsElapsed();
        const bool inWait = WaitInProgress();
        if (tickCpu >= 0 && inWait && tickInWait && radioCommands == tickRadioCommands && wallNs - tickWallNs < 200000000) {
            QuietCpuSeconds += cpu - tickCpu;
            QuietWallSeconds += double(wallNs - tickWallNs) / 1e9;
            QuietPasses += WaitPasses() - tickPasses;
        }
        tickPasses = WaitPasses();
        tickCpu = cpu;
        tickWallNs = wallNs;
        tickInWait = inWait;
        tickRadioCommands = radioCommands;
    }

    void Take(const TStep& s, bool late)
    {
        const bool inside = WaitInProgress();
        if (inside && !late)
            ++InsideWaits;
        else if (inside)
            ++LateInsideWaits;
        Taken << QStringLiteral("%1 %2%3%4").arg(clock.elapsed()).arg(inside ? QStringLiteral("[in a wait] ") : QString(),
                                                                       Describe(s) + DescribeHold(s), late ? QStringLiteral(" (its moment did not come)") : QString());
        if (qEnvironmentVariableIsSet("TAVRO_VERBOSE") && !programEnded)
            qInfo("%s [port %d open %d link %d, boot state %d, wait %d timeout %d expected %d, updater %s: %s]",
                  qPrintable(Taken.back()), PortIndex + 1, PortOpen, TheMainWindow()->comm->Enabled(), BootState, WaitDepth(),
                  ReplyTimeout, ReplyExpected, TheUpdaterWindow()->stopQuestion() ? "asking" : TheUpdaterWindow()->isVisible() ? "up" : "hidden",
                  qPrintable(rig.Lines().join(QStringLiteral(" | "))));
    }

    void HoldLinkOpenings(const TStep& s)
    {
#ifndef _WIN32
        if (const int ms = OpeningHoldMs(s))
            HoldOpenings(rig.LinkPath(), ms);
        else
            ReleaseOpenings();
#else
        Q_UNUSED(s);
#endif
    }

    // reopen: the other port first, so that the chosen one is opened anew even if it was open.
    void ChoosePort(int port, int afterMs, bool reopen = false)
    {
        QTimer::singleShot(afterMs, ThePortDialog(), [port, reopen] {
            if (ThePortDialog()->isVisible()) {
                if (reopen)
                    ThePortDialog()->portGroup->SetItemIndex(1 - port);
                ThePortDialog()->portGroup->SetItemIndex(port);
                ThePortDialog()->accept();
            }
        });
        TheMainWindow()->setupAction->trigger();
    }

    void SwitchRadioOffAndOn(const TStep& s)
    {
        TRadioOptions& o = rig.Radio->Options();
        const int writes = int(rig.Radio->Writes.size());
        o.RefuseAt = s.RefuseAt > 0 ? writes + s.RefuseAt : 0;
        o.SilentAt = s.SilentAt > 0 ? writes + s.SilentAt : 0;
        o.MisstoreAt = s.MisstoreAt > 0 ? writes + s.MisstoreAt : 0;
        o.SilentAfterWrite = s.SilentAfterWrite;
        rig.Radio->SwitchOff();
        rig.Radio->InstallFactoryFirmware();
        rig.Radio->SwitchOn();
    }

    void Act(const TStep& s, bool late)
    {
        Take(s, late);
        if (programEnded)
            return;
        const bool updaterUp = TheUpdaterWindow()->isVisible();
        const bool dialogUp = QApplication::activeModalWidget() != nullptr;
        // Inside the radio's handler a modal loop would hold its answer: such actions go to the event loop.
        const bool fromRadio = s.What.Moment == M::Command;
        switch (s.What.Action) {
        case A::Prepare:
            if (updaterUp) {
                if (closeAsked < 0)
                    closeAsked = clock.elapsed();
                CloseUpdater([] { TheUpdaterWindow()->close(); });
            }
            HoldLinkOpenings(s);
            if (!rig.Plugged())
                rig.Replug();
            if (PortIndex != 0 && !QApplication::activeModalWidget())
                ChoosePort(0, int(s.Param % 300));
            SwitchRadioOffAndOn(s);
            break;
        case A::Open:
            if (dialogUp)
                break;
            if (fromRadio)
                QTimer::singleShot(0, TheMainWindow(), [] { TheMainWindow()->updateAction->trigger(); });
            else
                TheMainWindow()->updateAction->trigger();
            break;
        case A::Close:
        case A::Escape:
            if (!updaterUp)
                break;
            if (closeAsked < 0)
                closeAsked = clock.elapsed();
            if (s.What.Action == A::Close)
                CloseUpdater([] { TheUpdaterWindow()->close(); });
            else
                CloseUpdater([] { QTest::keyClick(TheUpdaterWindow(), Qt::Key_Escape); });
            break;
        case A::Click:
            if (updaterUp)
                QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            break;
        case A::Cycle:
            SwitchRadioOffAndOn(s);
            break;
        case A::Setup: {
            HoldLinkOpenings(s);
            if (dialogUp)
                break;
            // With a slow port the choice is made anew, so that its opening is seen taking its time.
            const int port = s.Param % 5 == 0 ? 1 : 0, afterMs = int(s.Param % 300);
            const bool reopen = OpeningHoldMs(s) > 0;
            if (fromRadio)
                QTimer::singleShot(0, this, [this, port, afterMs, reopen] {
                    if (!QApplication::activeModalWidget())
                        ChoosePort(port, afterMs, reopen);
                });
            else
                ChoosePort(port, afterMs, reopen);
            break;
        }
        case A::Off:
            rig.Radio->SwitchOff();
            break;
        case A::Unplug:
            // Not from inside the radio's own handler, which still holds its terminal.
            QTimer::singleShot(0, this, [this] {
                if (rig.Plugged())
                    rig.Unplug();
            });
            break;
        case A::Replug:
            if (!rig.Plugged())
                rig.Replug();
            break;
        case A::CloseMain:
            if (!dialogUp || updaterUp) { // from the main window, or forced while the updater is up
                if (mainCloseAsked < 0)
                    mainCloseAsked = clock.elapsed();
                CloseUpdater([] { TheMainWindow()->close(); });
            }
            break;
        case A::Force:
            // What no user can reach while the updater is up, tried all the same.
            if (updaterUp) {
                TheMainWindow()->updateAction->trigger();
                TheMainWindow()->setupAction->trigger();
                ThePortDialog()->portGroup->SetItemIndex(s.Param % 4 == 0 ? 1 : 0);
            }
            break;
        case A::Stop:
        case A::Continue: {
            const bool stop = s.What.Action == A::Stop;
            if (!AnswerStopQuestion(stop ? QStringLiteral("Stop") : QStringLiteral("Continue")))
                break;
            if (stop) {
                closeAsked = clock.elapsed();
                if (mainCloseOnStop)
                    mainCloseAsked = closeAsked;
            }
            mainCloseOnStop = false;
            break;
        }
        case A::Idle:
            break;
        }
        SeeQuestion();
    }
};

// A hang loses no evidence: Qt Test's time-out and our own watchdog print the seed and the actions.
static TRandomUser* CurrentUser = nullptr;
static QtMessageHandler PreviousHandler = nullptr;

static void PrintEvidence(const char* why)
{
    if (!CurrentUser)
        return;
    std::fprintf(stderr, "random user: %s, seed %u (replay: TAVRO_SEED=%u)\n%s\nactions (ms since start):\n  %s\n", why,
                 CurrentUser->Seed(), CurrentUser->Seed(), qPrintable(CurrentUser->State()),
                 qPrintable(CurrentUser->Taken.join(QStringLiteral("\n  "))));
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
        // A radio left in its application greets again, and one just programmed starts again.
        options.RegreetEveryMs = 1000;
        options.RestartAfterIdleMs = 500;
        TUpdaterRig rig(SmallImage(5 * 1024 + 100), options); // four blocks to write
        QVERIFY(rig.Start());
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
            user.WindDown();
            QTest::qWait(50);
        }
        hangWatch.stop();
#ifndef _WIN32
        ReleaseOpenings();
#endif
        QElapsedTimer writing;
        writing.start();
        while (TheUpdaterWindow()->recordsPending() > 0 && writing.elapsed() < 10000)
            QTest::qWait(10);
        user.CheckRecords(); // the updates of the last actions, and of the wind-down, have theirs too
        const int taken = int(user.Taken.size());
        const double quietShare = user.QuietWallSeconds > 0 ? user.QuietCpuSeconds / user.QuietWallSeconds : 0;
        const double quietPassRate = user.QuietWallSeconds > 0 ? double(user.QuietPasses) / user.QuietWallSeconds : 0;
        qInfo("random user: %d actions in %.1f s, %d inside a wait, %d late (%d of them inside a wait); updates: %d loaded, "
              "%d failed, %d with Stop answered, %d records checked; %d restarts; %.1f%% of a processor over %.1f s of waits "
              "with nothing to do, %.0f passes a second",
              taken, wall.elapsed() / 1000.0, user.InsideWaits, user.Late, user.LateInsideWaits, user.Loaded, user.WriteFailed,
              user.StopsAnswered, user.UpdateRecords, restarts, 100 * quietShare, user.QuietWallSeconds, quietPassRate);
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
        if (failure.isEmpty() && user.QuietWallSeconds >= MinQuietWaitSeconds && quietShare > MaxQuietWaitProcessor())
            failure = QStringLiteral("the program kept %1% of a processor busy while a wait had nothing to do")
                          .arg(100 * quietShare, 0, 'f', 1);
        if (failure.isEmpty() && user.QuietWallSeconds >= MinQuietWaitSeconds && quietPassRate > MaxQuietWaitPassesPerSecond)
            failure = QStringLiteral("a wait with nothing to do went round its loop %1 times a second").arg(quietPassRate, 0, 'f', 0);
        // Each hundred whose fixed episodes the run took whole holds one update that loads, one
        // that fails and one Stop during a transfer, whatever the length of the run.
        const int parts = user.FixedParts();
        if (failure.isEmpty() && parts > 0 && user.InsideWaits < MinInsideWaitShare * taken)
            failure = QStringLiteral("only %1 of %2 actions were carried out inside a wait").arg(user.InsideWaits).arg(taken);
        if (failure.isEmpty() && (user.Loaded < parts || user.WriteFailed < parts || user.StopsAnswered < parts))
            failure = QStringLiteral("too few updates ended: %1 loaded, %2 failed, %3 with Stop answered, for %4 hundred(s)")
                          .arg(user.Loaded)
                          .arg(user.WriteFailed)
                          .arg(user.StopsAnswered)
                          .arg(parts);
        if (!failure.isEmpty()) {
            qWarning("random user failed, seed %u: %s\nactions (ms since start):\n  %s", seed, qPrintable(failure),
                     qPrintable(user.Taken.join(QStringLiteral("\n  "))));
            QFAIL(qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(failure)));
        }
    }
};

TAVRO_TEST_MAIN(TestRandomUser)
#include "test_random_user.moc"
