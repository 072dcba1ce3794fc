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
#include <QCoreApplication>
#include <QTimer>

TFlashSession::TFlashSession(const TFlashOptions& opts, TFlashReport& rep)
    : options(opts), report(rep), comm(new TComm(this)), bootTimer(new QTimer(this)), queryTimer(new QTimer(this)),
      greetingDeadline(new QTimer(this))
{
    bootTimer->setInterval(10);
    queryTimer->setInterval(500);
    greetingDeadline->setSingleShot(true);
    connect(bootTimer, &QTimer::timeout, this, [] { BootTimerTick(); });
    connect(queryTimer, &QTimer::timeout, this, [this] { onQueryTimer(); });
    connect(greetingDeadline, &QTimer::timeout, this, [this] {
        if (!WaitInProgress() && BootState < 6) {
            report.Error(QStringLiteral("no greeting from the radio's bootloader within %1 s").arg(options.WaitSeconds));
            End(ExitNoGreeting);
        }
    });
    connect(comm, &TComm::OnRxChar, this, [this](QObject*, int count) { ReceiveWaitingBytes(*comm, count); });
}

TFlashSession::~TFlashSession()
{
    if (::LinkPort == comm)
        ::LinkPort = nullptr;
}

int TFlashSession::Start()
{
    comm->DeviceName = options.Device;
    comm->BaudRate = 9600;
    try {
        comm->Open();
    } catch (const ECommError&) {
        report.Error(QString::fromStdString(PortUnavailableMessage(options.Port.toStdString())) + QStringLiteral(" (") +
                     options.Device + QStringLiteral(")"));
        return ExitPortUnavailable;
    }
    ::LinkPort = comm;
    PortOpen = true;
    UpdaterMode = true;
    WaitForGreeting();
    if (options.WaitSeconds > 0)
        greetingDeadline->start(options.WaitSeconds * 1000);
    return -1;
}

void TFlashSession::WaitForGreeting()
{
    BootState = 0;
    report.Line(QString::fromLatin1(StatusText::SwitchOn));
    bootTimer->start();
    queryTimer->start();
}

void TFlashSession::Interrupt()
{
    interrupted = true;
    if (WaitInProgress())
        return; // the transfer asks after each block; a query ends by itself within seconds
    if (options.Loop && radios > 0)
        End(failures == 0 ? ExitWritten : lastFailure);
    else
        End(ExitInterrupted);
}

void TFlashSession::onQueryTimer()
{
    if (ended || WaitInProgress() || !QueryTimerTick())
        return;
    greetingDeadline->stop();
    RunRadio();
}

void TFlashSession::RunRadio()
{
    ++radios;
    radioClock.start();
    installed.clear();
    report.Greeted();
    TWaitScope scope(0);
    const TQueryResult query = QueryDeviceIdentity();
    if (!query.Complete) {
        report.Line(QString::fromLatin1(QueryFailedText));
        FinishRadio(ExitNotIdentified, "not identified", QString::fromLatin1(QueryFailedText));
        return;
    }
    const QString application = QString::fromLatin1(query.Texts.Application.data(), static_cast<qsizetype>(query.Texts.Application.size()));
    const QString version = QString::fromLatin1(query.Texts.Version.data(), static_cast<qsizetype>(query.Texts.Version.size()));
    installed = version.startsWith(QLatin1String("Version: ")) ? version.mid(9) : QString();
    report.Identified(application, version);
    if (options.Info) {
        FinishRadio(ExitWritten, "identified", QString());
        return;
    }
    if (interrupted) {
        FinishRadio(ExitInterrupted, "interrupted", QStringLiteral("interrupted before writing"));
        return;
    }

    int total = 0;
    TTransferHooks hooks;
    hooks.Starting = [&](std::int32_t, int packets) {
        total = packets;
        report.Line(QString::fromLatin1(StatusText::Sending));
        report.Starting(packets);
        report.Progress(0, total, WireSecondsForPackets(packets));
    };
    hooks.PacketAcknowledged = [&](int left) { report.Progress(total - left, total, WireSecondsForPackets(left)); };
    hooks.StopRequested = [this] { return interrupted; };
    switch (TransferFirmware(hooks)) {
    case TTransferOutcome::Written:
        for (const char* line : StatusText::Loaded)
            report.Line(QString::fromLatin1(line));
        FinishRadio(ExitWritten, "written", QString());
        break;
    case TTransferOutcome::NoContainer:
        report.Line(QString::fromLatin1(StatusText::NoContainer));
        FinishRadio(ExitNoContainer, "no container", QString::fromLatin1(StatusText::NoContainer));
        break;
    case TTransferOutcome::Stopped:
        report.Line(QString::fromLatin1(StatusText::WriteFailed));
        FinishRadio(ExitInterrupted, "interrupted", QStringLiteral("interrupted after an acknowledged block"));
        break;
    case TTransferOutcome::Failed:
    case TTransferOutcome::NotActive:
        report.Line(QString::fromLatin1(StatusText::WriteFailed));
        // Interrupted while the failing block was on the wire: still an interruption.
        FinishRadio(interrupted ? ExitInterrupted : ExitWriteFailed, interrupted ? "interrupted" : "failed",
                    QString::fromLatin1(StatusText::WriteFailed));
        break;
    }
}

void TFlashSession::FinishRadio(int status, const char* result, const QString& reason)
{
    // The final steps, as the window takes them.
    BootState = 0;
    bootTimer->stop();
    queryTimer->stop();
    report.Result(radios, installed, result, reason, radioClock.elapsed() / 1000.0, options.Loop);
    if (status != ExitWritten) {
        ++failures;
        lastFailure = status;
    }
    if (options.Loop && !interrupted) {
        // The next radio: once this one has been switched off, its successor greets.
        QTimer::singleShot(0, this, [this] { WaitForGreeting(); });
        return;
    }
    if (options.Loop && status != ExitInterrupted)
        status = failures == 0 ? ExitWritten : lastFailure;
    End(status);
}

void TFlashSession::End(int status)
{
    if (ended)
        return;
    ended = true;
    bootTimer->stop();
    queryTimer->stop();
    greetingDeadline->stop();
    UpdaterMode = false;
    QTimer::singleShot(0, this, [status] { QCoreApplication::exit(status); });
}
