#include "unit11.h"
#include "BlockTransfer.h"
#include "BootSequence.h"
#include "Container.h"
#include "DeviceInfo.h"
#include "Gauge.h"
#include "LinkState.h"
#include "ReplyWait.h"
#include "TavroApplication.h"
#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

TForm11* Form11 = nullptr;

// Closing the window in the middle of a nested wait would hide it under a running handler:
// a close asked for meanwhile is carried out once the handler has returned.
class TBusyScope {
public:
    explicit TBusyScope(TForm11* form) : form(form) { ++form->busy; }
    ~TBusyScope()
    {
        if (--form->busy == 0 && form->closeWanted) {
            form->closeWanted = false;
            QTimer::singleShot(0, form, [f = form] { f->close(); });
        }
    }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    TForm11* form;
};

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
    Label4->setText(QString::fromLatin1(CarriedVersion(result).c_str()));
    Label4->adjustSize();
}

void TForm11::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        RunHandler([this] { FormShow(this); });
}

void TForm11::FormShow(QObject*)
{
    if (!Timer1->isActive())
        Timer1->start();
    if (!Timer2->isActive())
        Timer2->start();
    BootState = 0;
}

void TForm11::closeEvent(QCloseEvent* event)
{
    if (busy > 0) {
        closeWanted = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TForm11::done(int result)
{
    if (busy > 0) {
        closeWanted = true;
        return;
    }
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
    // BootTimer2Tick moves to state 6 first, so ticks during the query's wait do nothing.
    if (!BootTimer2Tick())
        return;
    ReadDeviceInfo();
    Button1->setEnabled(true);
    AddStatusLine(QStringLiteral("Ready to program"));
}

void TForm11::ReadDeviceInfo()
{
    TBusyScope scope(this);
    PM->clear();
    ArmReply(DeviceInfoReplySize);
    SendBytes(ReadCommand, sizeof ReadCommand);
    StartReplyCountdown();
    if (!WaitForReply()) {
        AddStatusLine(QStringLiteral("Cannot read from device. Please try again."));
        return;
    }
    UnscrambleInfoBlock(ReplyBuffer);
    const TDeviceInfoTexts texts = DeviceInfoTexts(ReplyBuffer);
    Label1->setText(QString::fromLatin1(texts.Application.data(), static_cast<int>(texts.Application.size())));
    Label1->adjustSize();
    Label2->setText(QString::fromLatin1(texts.Version.data(), static_cast<int>(texts.Version.size())));
    Label2->adjustSize();
}

void TForm11::Button1Click(QObject*)
{
    TBusyScope scope(this);
    Button1->setEnabled(false);
    PM->clear();
    if (BootState < 6) {
        AddStatusLine(QStringLiteral("Bootloader not active"));
        return;
    }
    const TContainerResult container = LocateContainer();
    // A negative length counts as found, but no image can be sent for it.
    if (!container.Found || container.Length < 0) {
        AddStatusLine(QStringLiteral("Cannot locate code data"));
        FinalSteps();
        return;
    }
    AddStatusLine(QStringLiteral("Sending new Tavro firmware..."));
    Gauge1->SetProgress(0);
    Gauge1->SetMaxValue(container.Length);

    int packetsLeft = CountBlocksToSend(container.Length);
    Gauge1->SetSecondsLeft(WireSecondsForPackets(packetsLeft));
    TBlockTransferHooks hooks;
    hooks.BlockVisited = [this](int progress) { Gauge1->SetProgress(progress); };
    hooks.PacketAcknowledged = [&] { Gauge1->SetSecondsLeft(WireSecondsForPackets(--packetsLeft)); };
    const bool written = SendImageBlocks(container.Length, hooks);
    Gauge1->SetSecondsLeft(-1);

    if (written) {
        Gauge1->SetProgress(Gauge1->MaxValue());
        AddStatusLine(QStringLiteral("New Firmware is loaded."));
        AddStatusLine(QStringLiteral("Finished..."));
        AddStatusLine(QStringLiteral("Disconnect RS232 link from device"));
        AddStatusLine(QStringLiteral("and restart device to verify operation."));
        AddStatusLine(QStringLiteral("Repeat programming if required."));
    } else {
        AddStatusLine(QStringLiteral("Program write failed - please repeat"));
    }
    FinalSteps();
}

void TForm11::FinalSteps()
{
    BootState = 0;
    Button1->setEnabled(false);
    Timer1->stop();
    Timer2->stop();
}
