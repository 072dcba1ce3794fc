/*
 * Runs the update window: two timers step the boot sequence until the radio can be queried, the
 * query fills the labels, and a click then transfers the firmware. Query and transfer wait in
 * nested event loops, so ticks, clicks and close requests keep arriving meanwhile. The showing
 * counter tells which showing a wait belongs to, and a close during its own wait is put off until
 * that wait returns. A transfer that ends in anything but NotActive stops both timers; the next
 * showing starts them again.
 */
#include "unit11.h"
#include "BootSequence.h"
#include "Container.h"
#include "FirmwareTransfer.h"
#include "Gauge.h"
#include "IdentificationQuery.h"
#include "ReplyWait.h"
#include "StatusTexts.h"
#include "TavroApplication.h"
#include "TimeLeft.h"
#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

TForm11* Form11 = nullptr;

TForm11::TForm11(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Tavro Firmware update"));
    setFont(WindowFont());
    setGeometry(339, 246, 335, 368);

    PM = new QPlainTextEdit(this);
    PM->setGeometry(24, 32, 281, 225);
    PM->setReadOnly(true);

    Button1 = new QPushButton(QStringLiteral("Update now"), this);
    Button1->setGeometry(232, 296, 75, 25);
    Button1->setEnabled(false);
    // Push buttons in a QDialog are auto-default, so without this the Enter key could start an
    // update.
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, [this] { RunHandler([this] { Button1Click(Button1); }); });

    Gauge1 = new TGauge(this);
    Gauge1->setGeometry(24, 264, 281, 25);
    Gauge1->SetProgress(0);

    Label1 = new QLabel(this);
    Label1->move(24, 296);
    Label2 = new QLabel(this);
    Label2->move(24, 312);

    Timer1 = new QTimer(this);
    Timer1->setInterval(10);
    connect(Timer1, &QTimer::timeout, this, [this] { RunHandler([this] { Timer1Timer(Timer1); }); });
    Timer2 = new QTimer(this);
    Timer2->setInterval(500);
    connect(Timer2, &QTimer::timeout, this, [this] { RunHandler([this] { Timer2Timer(Timer2); }); });

    Label3 = new QLabel(QStringLiteral("This program contains software version: "), this);
    Label3->move(24, 8);
    Label3->adjustSize();
    Label4 = new QLabel(QStringLiteral("Label4"), this);
    Label4->move(232, 8);
    Label4->adjustSize();

    RunHandler([this] { FormCreate(this); });
}

void TForm11::FormCreate(QObject*)
{
    const TContainerResult result = LocateContainer();
    const std::string version = CarriedVersion(result); // may hold a zero byte: all of it is shown
    Label4->setText(QString::fromLatin1(version.data(), static_cast<qsizetype>(version.size())));
    Label4->adjustSize();
}

void TForm11::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // restored. Counting one as a new showing would reset BootState and make Busy disown a wait
    // that is still running.
    if (!event->spontaneous())
        RunHandler([this] { FormShow(this); });
}

void TForm11::FormShow(QObject*)
{
    ++showing;
    // Starting an active QTimer would begin its interval afresh, so a running one is left alone.
    if (!Timer1->isActive())
        Timer1->start();
    if (!Timer2->isActive())
        Timer2->start();
    BootState = 0;
}

// A wait begun in showing 1 no longer counts once the window is in showing 2, so it cannot hold
// the new showing open.
bool TForm11::Busy() const
{
    return WaitOwner() == showing;
}

bool TForm11::PutOffClose()
{
    // Only this showing's own wait holds the window: a wait is a nested loop, and hiding the
    // window under it would leave the handler running unseen.
    if (!Busy())
        return false;
    // Several close requests during one wait schedule a single close: in showing 3 the first
    // stores 3, and the next finds it there and only returns true. The idle value -1 matches no
    // showing, as the counter starts at 0 and only grows.
    if (closeWantedFor != showing) {
        closeWantedFor = showing;
        // The showing is captured by value, so a request made in an earlier showing cannot close a
        // later one.
        AfterWaits(this, [this, s = showing] {
            closeWantedFor = -1;
            if (showing == s && isVisible())
                close();
        });
    }
    return true;
}

void TForm11::closeEvent(QCloseEvent* event)
{
    if (PutOffClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape reaches done through reject without a close event, so the check in closeEvent alone would
// not stop it.
void TForm11::done(int result)
{
    if (PutOffClose())
        return;
    QDialog::done(result);
}

void TForm11::AddStatusLine(const QString& text)
{
    PM->appendPlainText(text);
}

void TForm11::Timer1Timer(QObject*)
{
    BootTimer1Tick();
}

void TForm11::Timer2Timer(QObject*)
{
    // Hidden, nobody would see the query, and its reply would go to the status monitor: the
    // next showing starts the boot sequence afresh anyway.
    if (WaitInProgress() || !isVisible())
        return;
    // BootTimer2Tick moves to state 6 first, so ticks during the query's wait do nothing.
    if (!BootTimer2Tick())
        return;
    // A click during the query would arm the collector under the query's wait.
    Button1->setEnabled(false);
    ReadDeviceInfo();
    Button1->setEnabled(true);
    AddStatusLine(QString::fromLatin1(StatusText::Ready));
}

void TForm11::ReadDeviceInfo()
{
    TWaitScope scope(showing);
    PM->clear();
    const TQueryResult result = QueryDeviceIdentity();
    if (!result.Complete) {
        // The labels are left as they were; only a complete reply changes them.
        AddStatusLine(QString::fromLatin1(QueryFailedText));
        return;
    }
    const TDeviceInfoTexts& texts = result.Texts;
    Label1->setText(QString::fromLatin1(texts.Application.data(), static_cast<int>(texts.Application.size())));
    Label1->adjustSize();
    Label2->setText(QString::fromLatin1(texts.Version.data(), static_cast<int>(texts.Version.size())));
    Label2->adjustSize();
}

void TForm11::Button1Click(QObject*)
{
    // A wait from an earlier showing may still be running, and a transfer started under it would
    // take over the collector it depends on.
    if (WaitInProgress())
        return;
    TWaitScope scope(showing);
    Button1->setEnabled(false);
    PM->clear();
    // The hooks capture this, and are called while TransferFirmware runs within this method.
    TTransferHooks hooks;
    hooks.Starting = [this](std::int32_t length, int packets) {
        AddStatusLine(QString::fromLatin1(StatusText::Sending));
        Gauge1->SetProgress(0);
        Gauge1->SetMaxValue(length);
        Gauge1->SetSecondsLeft(WireSecondsForPackets(packets));
    };
    hooks.BlockVisited = [this](int progress) { Gauge1->SetProgress(progress); };
    // The estimate is worked out anew from the packets still left, so errors do not add up over
    // the transfer.
    hooks.PacketAcknowledged = [this](int packetsLeft) { Gauge1->SetSecondsLeft(WireSecondsForPackets(packetsLeft)); };
    const TTransferOutcome outcome = TransferFirmware(hooks);
    Gauge1->SetSecondsLeft(-1);
    switch (outcome) {
    // Skips FinalSteps, and the button stays disabled until Timer2Timer has made another query.
    case TTransferOutcome::NotActive:
        AddStatusLine(QString::fromLatin1(StatusText::NotActive));
        return; // the timers go on: the bootloader can still come up
    case TTransferOutcome::NoContainer:
        AddStatusLine(QString::fromLatin1(StatusText::NoContainer));
        break;
    case TTransferOutcome::Written:
        Gauge1->SetProgress(Gauge1->MaxValue());
        for (const char* line : StatusText::Loaded)
            AddStatusLine(QString::fromLatin1(line));
        break;
    case TTransferOutcome::Failed:
    case TTransferOutcome::Stopped:
        AddStatusLine(QString::fromLatin1(StatusText::WriteFailed));
        break;
    }
    FinalSteps();
}

// Called only after the transfer has returned: WaitForReply needs the ticks of Timer1 to reach its
// time-out, so stopping it during a wait could block that wait for good.
void TForm11::FinalSteps()
{
    BootState = 0;
    Button1->setEnabled(false);
    Timer1->stop();
    Timer2->stop();
}
