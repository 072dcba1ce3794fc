/*
 * Drives a flashing run from timers and signals on the Qt event loop, one radio at a time. A run
 * goes from Start to WaitForGreeting, which may first ask for a serial number, then to the query
 * timer's handler, RunRadio and FinishRadio, which either waits for the next radio or calls End.
 * The boot sequence and the transfer share global state with this code: LinkPort, PortOpen,
 * UpdaterMode and BootState. Other handlers can run while a radio is being served, so inRadio,
 * asking, ended and stopStatus decide what each of them may still do.
 */
#include "flash/FlashSession.h"
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/link/ReceiveDispatch.h"
#include "core/update/BootSequence.h"
#include "core/update/FirmwareTransfer.h"
#include "core/update/IdentificationQuery.h"
#include "core/update/ReplyWait.h"
#include "core/update/StatusTexts.h"
#include "core/update/TimeLeft.h"
#include "core/record/RecordLabels.h"
#include "core/record/RadioText.h"
#include "core/record/TransferRecord.h"
#include "core/update/ReadBackCheck.h"
#include "flash/LineInput.h"
#include "flash/StopSignals.h"
#include <QCoreApplication>
#include <QTimer>

namespace {
// A status outside the three cases reads as "interrupted", so a new kind of stop needs its own
// case here. The word becomes the record's result and also stands inside messages.
const char* StopWord(int status)
{
    switch (status) {
    case ExitHangUp: return "hung up";
    case ExitTerminated: return "terminated";
    case ExitOutputFailed: return "output failed";
    default: return "interrupted";
    }
}
} // namespace

TFlashSession::TFlashSession(const TFlashOptions& opts, TFlashReport& rep, const TContainerResult& held,
                             const TCarriedFirmware& carriedFirmware)
    : options(opts), report(rep), container(held), carried(carriedFirmware), comm(new TComm(this)),
      ticker(new QTimer(this)), queryTimer(new QTimer(this))
{
    ticker->setInterval(100);
    queryTimer->setInterval(500);
    connect(ticker, &QTimer::timeout, this, [this] { onTick(); });
    connect(queryTimer, &QTimer::timeout, this, [this] { onQueryTimer(); });
    connect(comm, &TComm::OnRxChar, this, [this](QObject*, int count) { ReceiveWaitingBytes(*comm, count); });
    connect(comm, &TComm::DeviceLost, this, [this] { onDeviceLost(); });
    connect(comm, &TComm::OpenFinished, this, [this](bool opened) { onReopened(opened); });
    if (options.AskSerial) {
        // The reader exists only with the AskSerial option, and AskSerial() uses it without a
        // test, so that method may be reached only under the option.
        input = new TLineInput(this);
        connect(input, &TLineInput::LineRead, this, [this](const QString& text, bool atEnd, bool valid) { onAnswer(text, atEnd, valid); });
    }
}

TFlashSession::~TFlashSession()
{
    // The global is cleared only while it still points at this session's port; otherwise it would
    // outlive the object it names.
    if (::LinkPort == comm)
        ::LinkPort = nullptr;
}

// Returns -1 when the run is under way. On failure no timer has been started and End is not
// called, so the returned status is all the caller gets to end the program with; the result record
// has been reported by then.
int TFlashSession::Start()
{
    comm->DeviceName = options.Port;
    comm->BaudRate = 9600;
    try {
        comm->Open();
    } catch (const ECommError& e) {
        // The window's message, then the system's reason for it.
        const QString why = QString::fromStdString(PortUnavailableMessage(options.Port.toStdString())) +
                            QStringLiteral(" (") + QString::fromUtf8(e.what()) + QStringLiteral(")");
        report.Error(why);
        TUpdateRecord r;
        r.Status = ExitPortUnavailable;
        r.Result = "port unavailable";
        r.Reason = QString::fromUtf8(e.what());
        r.BlocksTotal = carried.Blocks;
        r.Labels = GivenLabels();
        report.Result(r, carried.Version, carried.Sha256, false);
        return ExitPortUnavailable;
    }
    ::LinkPort = comm;
    PortOpen = true;
    UpdaterMode = true;
    // Must run before WaitForGreeting, which can lead straight to StartGreetingWait and its
    // reading of this clock. It is not restarted for later radios.
    tickClock.start();
    ticker->start();
    WaitForGreeting();
    return -1;
}

// Entered at the start, after each radio of a loop and when a lost port is back. A serial number
// already given but not yet used by a radio is kept, so a port that drops out before the greeting
// does not make the operator enter it twice.
void TFlashSession::WaitForGreeting()
{
    if (options.AskSerial && !haveNextSerial) {
        // A reopened port and the call queued by FinishRadio can both get here for the same radio;
        // the second must not ask again.
        if (!asking)
            AskSerial(false);
        return;
    }
    StartGreetingWait();
}

// The deadline is set once: a later call, after a reopened port, finds it no longer "forever" and
// leaves it running. With a wait of 30 s and the port back after 12 s, 18 s remain. A wait of 0
// sets no limit.
void TFlashSession::StartGreetingWait()
{
    // --wait counts from here for the first radio: the operator's answer is not the radio's delay.
    if (radios == 0 && GreetingWaitSeconds(options) > 0 && greetingDeadline.isForever())
        greetingDeadline = QDeadlineTimer(GreetingWaitSeconds(options) * 1000);
    BootState = 0;
    report.Prompt(QString::fromLatin1(StatusText::SwitchOn));
    bootRunning = true;
    // Skips the time during which the boot timer stood still. With the clock at 42000 ms counting
    // starts at 4200, so a tick at 42100 ms runs 10 steps and not 4210.
    bootTicksDone = tickClock.elapsed() / 10;
    queryTimer->start();
}

// Each call requests exactly one line, and asking stays set until onAnswer takes it; meanwhile the
// query timer's handler and the greeting deadline do nothing. The radio's number is one ahead
// because RunRadio counts it only once it has greeted.
void TFlashSession::AskSerial(bool again)
{
    asking = true;
    const int radio = radios + 1;
    if (again)
        report.Ask(radio, "serial again",
                   QStringLiteral("The serial number %1 was written already in this run; enter it again to confirm it, or "
                                  "enter another (radio %2):")
                       .arg(toConfirm)
                       .arg(radio));
    else
        report.Ask(radio, "serial", QStringLiteral("Serial number of radio %1 (scan or type, then Enter):").arg(radio));
    input->Request();
}

TRecordLabels TFlashSession::GivenLabels() const
{
    TRecordLabels labels = OptionLabels(options);
    if (options.AskSerial && haveNextSerial)
        labels.Serial = nextSerial.toStdString();
    return labels;
}

// Checks the end of input first, then the encoding, the content and repeats. A refused line leads
// to a new question; only an accepted one goes on to the greeting.
void TFlashSession::onAnswer(const QString& text, bool atEnd, bool valid)
{
    if (!asking || ended)
        return;
    asking = false;
    if (atEnd && radios == 0) {
        // Not one radio: a run that wrote nothing never ends as if it had.
        const QString why = QStringLiteral("end of input before a serial number was given; nothing was written");
        report.Error(why);
        EndWithoutRadio(ExitNoInput, "no serial number", why);
        return;
    }
    if (atEnd) {
        // No more labels, so no more radios: the run ends as a stop between radios ends it.
        report.Prompt(QStringLiteral("end of input while waiting for the next serial number, after %1 radio(s), %2 not written")
                          .arg(radios)
                          .arg(failures));
        End(LoopStatus());
        return;
    }
    QString serial, why;
    if (!valid) {
        // Bytes that are no text would all read as one replacement character: labels would merge.
        report.Error(QStringLiteral("The serial number is not valid UTF-8 text."));
        // A confirmation counts only as the very next answer, so a bad line in between voids it.
        toConfirm.clear();
        AskSerial(false);
        return;
    }
    if (!CleanLabel(text, QStringLiteral("serial number"), &serial, &why) || serial.isEmpty()) {
        report.Error(serial.isEmpty() && why.isEmpty() ? QStringLiteral("a serial number is needed for the record") : why);
        toConfirm.clear();
        AskSerial(false);
        return;
    }
    // If A12 was written before, entering it stores it in toConfirm and asks again. A second A12
    // is then accepted, while B7 instead drops the confirmation and is itself looked up among the
    // written ones.
    const bool confirmed = !toConfirm.isEmpty() && serial == toConfirm;
    toConfirm.clear();
    if (!confirmed && serialsWritten.contains(serial)) {
        toConfirm = serial;
        AskSerial(true);
        return;
    }
    nextSerial = serial;
    haveNextSerial = true;
    StartGreetingWait();
}

// One failure marks the whole loop: written, failed, written ends with the failure's status, and
// of several failures the last one counts.
int TFlashSession::LoopStatus() const
{
    return failures == 0 ? ExitWritten : lastFailure;
}

void TFlashSession::Stop(int status)
{
    // The first stop is kept; a later signal does not change the status.
    if (ended || stopStatus != 0)
        return;
    stopStatus = status;
    if (inRadio)
        return; // the transfer asks after each block; a query ends by itself within seconds
    // Between radios of a loop a signal is an ordinary way to finish: after three written radios
    // an interrupt ends the run with ExitWritten. A failed output keeps its own status.
    if (options.Loop && radios > 0) {
        report.Prompt(QStringLiteral("%1 while waiting for the next radio, after %2 radio(s), %3 not written")
                          .arg(QString::fromLatin1(StopWord(status)))
                          .arg(radios)
                          .arg(failures));
        End(status == ExitOutputFailed ? status : LoopStatus());
        return;
    }
    const QString why = status == ExitOutputFailed ? report.OutputError()
                                                   : QStringLiteral("%1 while waiting for the radio's greeting").arg(QString::fromLatin1(StopWord(status)));
    report.Error(why);
    EndWithoutRadio(status, StopWord(status), why);
}

void TFlashSession::onTick()
{
    if (const int status = TakeStopSignal())
        Stop(status);
    if (ended)
        return;
    if (bootRunning) {
        // Every 10 ms that passed is one tick of the window's boot timer: the reply time-out
        // counts real time as there.
        const qint64 due = tickClock.elapsed() / 10;
        // A late tick catches up: 350 ms after the last one, 35 steps run in a row. Milliseconds
        // short of a full step are left for the next tick.
        for (; bootTicksDone < due; ++bootTicksDone)
            BootTimerTick();
    }
    if (--ticksToWatch <= 0) {
        ticksToWatch = 10;
        onWatch();
    }
}

void TFlashSession::onWatch()
{
    if (ended)
        return;
    // From BootState 6 on the deadline no longer ends the run, even though inRadio is not set yet.
    // Without a wait limit the deadline never expires.
    if (!inRadio && !asking && BootState < 6 && greetingDeadline.hasExpired()) {
        const QString why = QStringLiteral("no greeting from the radio's bootloader within %1 s").arg(GreetingWaitSeconds(options));
        report.Error(why);
        EndWithoutRadio(ExitNoGreeting, "no greeting", why);
        return;
    }
    // The adapter back after it was pulled out: open it again, never under a wait, and without
    // holding the run while a driver takes its time.
    if (portLost && !WaitInProgress() && !comm->Opening() && comm->DevicePresent())
        comm->OpenInBackground();
}

void TFlashSession::onReopened(bool opened)
{
    if (!opened || ended)
        return; // still coming up: the next watch tries again
    PortOpen = true;
    portLost = false;
    report.PortReopened();
    // With a question open, onAnswer starts the wait; with a radio in hand, FinishRadio decides
    // what follows.
    if (!inRadio && !asking)
        WaitForGreeting();
}

// Losing the port does not end the run by itself: onWatch looks for the device and reopens it.
void TFlashSession::onDeviceLost()
{
    portLost = true;
    report.PortLost(comm->LostReason());
}

// QueryTimerTick comes last in the test, so it is not called while a radio, a question or a wait
// is in progress. RunRadio works inside this handler and returns when the radio is finished.
void TFlashSession::onQueryTimer()
{
    if (ended || inRadio || asking || WaitInProgress() || !QueryTimerTick())
        return;
    // After the first radio the next ones are awaited without limit.
    greetingDeadline = QDeadlineTimer::Forever;
    RunRadio();
}

// Each way out passes through FinishRadio once, which reports the result and chooses between the
// next radio and the end.
void TFlashSession::RunRadio()
{
    inRadio = true;
    ++radios;
    radioClock.start();
    current = TUpdateRecord();
    current.Radio = radios;
    current.BlocksTotal = carried.Blocks;
    current.Labels = GivenLabels();
    // Cleared only after GivenLabels has copied the serial number into the record; the next radio
    // then needs an answer of its own.
    haveNextSerial = false;
    report.Greeted(radios);
    TWaitScope scope(0);
    const TQueryResult query = QueryDeviceIdentity();
    if (!query.Complete) {
        report.Outcome(QString::fromLatin1(QueryFailedText));
        // A stop asked for during the query outranks the failed query in the record.
        FinishRadio(stopStatus ? stopStatus : ExitNotIdentified, stopStatus ? StopWord(stopStatus) : "not identified",
                    QString::fromLatin1(QueryFailedText));
        return;
    }
    const TDeviceInfoTexts& texts = query.Texts;
    current.Identified = true;
    current.ApplicationKnown = texts.ApplicationKnown;
    current.Application = texts.ApplicationName;
    current.InstalledKnown = texts.VersionKnown;
    current.Installed = texts.VersionName;
    report.Identified(radios, current, texts.Application, texts.Version);
    if (stopStatus) {
        FinishRadio(stopStatus, StopWord(stopStatus), QStringLiteral("stopped before writing"));
        return;
    }
    // An application that could not be determined is refused too; only an exact match, case
    // included, goes on.
    if (!options.ExpectApp.isEmpty() &&
        (!texts.ApplicationKnown || QString::fromLatin1(texts.ApplicationName.data(), static_cast<qsizetype>(texts.ApplicationName.size())) != options.ExpectApp)) {
        const QString why = QStringLiteral("the radio runs another application than %1; nothing was written").arg(options.ExpectApp);
        report.Error(why);
        FinishRadio(ExitNotIdentified, "wrong application", why);
        return;
    }
    // Identifying alone counts as success, so it ends with ExitWritten although nothing was sent.
    if (options.Info) {
        FinishRadio(ExitWritten, "identified", QString());
        return;
    }

    int total = 0;
    TTransferHooks hooks;
    hooks.HeldContainer = &container;
    hooks.HandleEventsWhileBuilding = false; // no window to keep answering
    hooks.Starting = [&](std::int32_t, int packets) {
        total = packets;
        report.Prompt(QString::fromLatin1(StatusText::Sending));
        report.Progress(0, total, WireSecondsForPackets(packets));
    };
    // With 200 packets in total and 150 left, 50 are recorded as written. The hooks refer to
    // locals of this method and must not be kept beyond the transfer.
    hooks.PacketAcknowledged = [&](int left) {
        current.BlocksWritten = total - left;
        report.Progress(total - left, total, WireSecondsForPackets(left));
    };
    hooks.StopRequested = [this] { return stopStatus != 0; };
    switch (TransferFirmware(hooks)) {
    case TTransferOutcome::Written: {
        const TReadBackResult check = CheckReadBack([this] { return stopStatus != 0 || (LinkPort && !LinkPort->Enabled()); });
        const TCheckEnded endedBy = LinkPort && !LinkPort->Enabled() ? TCheckEnded::PortLost : TCheckEnded::Stopped;
        for (const std::string& line : WrittenLines(check, endedBy))
            report.Outcome(QString::fromStdString(RadioText(line, TTextTarget::Terminal)));
        // Set before AddReadBack, which receives the same record; FinishRadio then takes the
        // fields from the record, so what AddReadBack leaves there is what gets reported.
        current.Status = ExitWritten;
        current.Result = "written";
        AddReadBack(&current, check, endedBy);
        FinishRadio(current.Status, current.Result, current.Reason);
        break;
    }
    case TTransferOutcome::NoContainer:
        report.Outcome(QString::fromLatin1(StatusText::NoContainer));
        FinishRadio(ExitNoContainer, "no container", QString::fromLatin1(StatusText::NoContainer));
        break;
    case TTransferOutcome::Stopped:
        report.Outcome(QString::fromLatin1(StatusText::WriteFailed));
        FinishRadio(stopStatus, StopWord(stopStatus), QStringLiteral("stopped after an acknowledged block"));
        break;
    case TTransferOutcome::Failed:
    case TTransferOutcome::NotActive:
        report.Outcome(QString::fromLatin1(StatusText::WriteFailed));
        // Stopped while the failing block was on the wire: still a stop.
        if (stopStatus)
            FinishRadio(stopStatus, StopWord(stopStatus), QString::fromLatin1(StatusText::WriteFailed));
        else // the same reason as the window gives for the same failure
            FinishRadio(ExitWriteFailed, "failed", TransferRecord(TTransferOutcome::Failed, false, total, total - current.BlocksWritten).Reason);
        break;
    }
}

void TFlashSession::FinishRadio(int status, const char* result, const QString& reason)
{
    // The final steps, as the window takes them.
    BootState = 0;
    bootRunning = false;
    queryTimer->stop();
    inRadio = false;
    current.Status = status;
    current.Result = result;
    current.Reason = reason;
    current.Seconds = radioClock.elapsed() / 1000.0;
    report.Result(current, carried.Version, carried.Sha256, options.Loop);
    // Only successes are remembered, so the serial number of a failed radio can be entered again
    // without confirmation.
    if (status == ExitWritten && !current.Labels.Serial.empty())
        serialsWritten << QString::fromStdString(current.Labels.Serial);
    if (status != ExitWritten) {
        ++failures;
        lastFailure = status;
    }
    // A record that could not be written, this result's included, ends the run with 74.
    if (stopStatus == 0 && report.OutputFailed())
        stopStatus = ExitOutputFailed;
    // The next wait is queued so that RunRadio and the timer handler that called it return first;
    // the run may have ended by then, hence the test inside.
    if (options.Loop && stopStatus == 0) {
        // The next radio: once this one has been switched off, its successor greets.
        QTimer::singleShot(0, this, [this] {
            if (!ended)
                WaitForGreeting();
        });
        return;
    }
    End(status);
}

// Radio 0 marks a record that belongs to no radio.
void TFlashSession::EndWithoutRadio(int status, const char* result, const QString& reason)
{
    TUpdateRecord r;
    r.Radio = 0;
    r.Status = status;
    r.Result = result;
    r.Reason = reason;
    r.BlocksTotal = carried.Blocks;
    r.Labels = GivenLabels();
    report.Result(r, carried.Version, carried.Sha256, false);
    End(status);
}

// Only the first call has an effect. If a write failed as well as the output, ExitOutputFailed is
// returned; after an interrupt the caller's status stands.
void TFlashSession::End(int status)
{
    if (ended)
        return;
    // A record that could not be written outweighs what the radio did, unless a signal came first.
    const bool signalled = stopStatus != 0 && stopStatus != ExitOutputFailed;
    if (report.OutputFailed() && !signalled)
        status = ExitOutputFailed;
    ended = true;
    bootRunning = false;
    ticker->stop();
    queryTimer->stop();
    UpdaterMode = false;
    // Queued so that the handlers still on the stack return before the event loop is told to exit.
    QTimer::singleShot(0, this, [status] { QCoreApplication::exit(status); });
}
