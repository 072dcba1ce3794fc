/*
 * Runs the main window: it owns the serial port object, keeps the chosen port in the settings file
 * and starts the two dialogs. Bytes announced by Comm1 go to ReceiveWaitingBytes, whose result can
 * turn the label online; a lost device turns it offline and starts a timer that tries to reopen
 * the port. While a wait is running, the menu handlers and the close event put themselves off
 * through AfterWaits, and the timer just skips its tick. PortIndex counts from 0, whereas PortName
 * is given numbers from 1.
 */
#include "Unit1.h"
#include "BootSequence.h"
#include "Comm.h"
#include "IniFile.h"
#include "LinkState.h"
#include "PortNames.h"
#include "ProgramFile.h"
#include "ReceiveDispatch.h"
#include "ReplyWait.h"
#include "StatusMonitor.h"
#include "StatusTexts.h"
#include "TavroApplication.h"
#include "Unit15.h"
#include "unit11.h"
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTimer>

TForm1* Form1 = nullptr;

// The size 18 is declared in the header too, so adding a line means changing both. With fewer
// strings the rest would be null pointers, which the constructor's loop would add as blank lines.
const char* const InstructionLines[18] = {
    "Under no circumstances use this firmware update facility on a ",
    "device that is not a Tavro transceiver.",
    "",
    "Procedure: Connect this application via an RS232 port (USB based ",
    "RS232 ports are acceptable) to RS232 port 1 on the Tavro.",
    "Wire RX->TX and TX->RX as well as ground (three wires total).",
    "Priovide a suitable 12V DC  power source for the Tavro.",
    "",
    "In the setup menu select the RS232 port to be used on your PC.",
    "",
    "Ensure the Tavro is swtched on - the label above must read \"Device online\".",
    "",
    "Now switch the Tavro OFF.",
    "Choose Update Tavro from the menu above and then switch the Tavro ON.",
    "",
    "If bi-directional communications can be established you will be shown the ",
    "currently installed firmware version details and you can proceed with the ",
    "firmware update.",
};

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Corvane Tavro VHF transceiver firmware updater"));
    setGeometry(533, 200, 428, 379);
    setFont(WindowFont());
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    MainMenu1 = menuBar();
    Setup1 = MainMenu1->addAction(QStringLiteral("&Setup"));
    UpdateTavro1 = MainMenu1->addAction(QStringLiteral("&Update Tavro"));
    connect(Setup1, &QAction::triggered, this, [this] { RunHandler([this] { Serialcommunicationsport1Click(Setup1); }); });
    connect(UpdateTavro1, &QAction::triggered, this,
            [this] { RunHandler([this] { Updatedevicefirmware1Click(UpdateTavro1); }); });

    auto* client = new QWidget(this);
    setCentralWidget(client);

    Memo1 = new QPlainTextEdit(client);
    Memo1->setGeometry(8, 48, 393, 257);
    QStringList lines;
    for (const char* line : InstructionLines)
        lines << QString::fromLatin1(line);
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));

    Label2 = new QLabel(client);
    Label2->move(144, 16);
    Label2->setAlignment(Qt::AlignCenter);
    QFont bold(QStringLiteral("Arial"), 12);
    bold.setBold(true);
    Label2->setFont(bold);

    // The port object is a child of this window, which therefore deletes it. The global of the
    // same name only borrows the pointer.
    Comm1 = new TComm(this);
    ::Comm1 = Comm1;
    connect(Comm1, &TComm::OnRxChar, this,
            [this](QObject* sender, int count) { RunHandler([&] { Comm1RxChar(sender, count); }); });
    connect(Comm1, &TComm::DeviceLost, this, [this](QObject* sender) { RunHandler([&] { Comm1DeviceLost(sender); }); });
    ReconnectTimer = new QTimer(this);
    ReconnectTimer->setInterval(1000);
    connect(ReconnectTimer, &QTimer::timeout, this, [this] { RunHandler([this] { ReconnectTimerTimer(ReconnectTimer); }); });
    Memo1->setFocus();

    // Comes last because FormCreate writes to Label2 and opens Comm1, so both must exist and the
    // port's signals must already be connected.
    RunHandler([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    // The globals are cleared only if they still point here, so a later window that has taken them
    // over keeps them. Qt deletes the children after this body, so ::Comm1 is null before the port
    // object goes.
    if (::Comm1 == Comm1)
        ::Comm1 = nullptr;
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate()
{
    // The file holds an index from 0: a stored 3 opens PortName(4). The cast keeps only the low
    // eight bits of the number read.
    PortIndex = static_cast<std::uint8_t>(IniReadInteger(SettingsPath(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 0));
    Label2->setText(QStringLiteral("Device Offline"));
    Label2->adjustSize();
    Comm1->DeviceName = PortName(PortIndex + 1u);
    Comm1->BaudRate = 9600;
    // A port that cannot be opened is reported but does not stop the window from coming up, so
    // another one can be chosen under Setup. The reconnect timer is not started here; it serves a
    // device lost after opening.
    try {
        Comm1->Open();
        PortOpen = true;
    } catch (const ECommError&) {
        ShowMessage(QString::fromStdString(PortUnavailableMessage(PortIndex + 1u)));
        PortOpen = false;
    }
}

void TForm1::FormCloseQuery(QObject*, bool& CanClose)
{
    // Written before the port is closed, so if this throws, the window stays up with its port
    // still open.
    IniWriteInteger(SettingsPath(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), PortIndex);
    Comm1->Close();
    CanClose = true;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The port and the settings stay until the dialogs have closed and every wait has returned.
    if ((Form11 && Form11->isVisible()) || (Form15 && Form15->isVisible())) {
        event->ignore();
        // Only noted here; CloseIfAskedMeanwhile acts on it once the dialog's exec has returned to
        // the menu handler.
        closeAfterDialog = true;
        if (Form11->isVisible())
            Form11->close();
        else
            Form15->reject();
        return;
    }
    if (WaitInProgress()) {
        event->ignore();
        AfterWaits(this, [this] { close(); });
        return;
    }
    bool canClose = true;
    // Stays true unless FormCloseQuery runs to its end, so an exception that cuts it short counts
    // as a failure.
    bool failed = true;
    RunHandler([&] {
        FormCloseQuery(this, canClose);
        failed = false;
    });
    // A settings file that cannot be written abandons the close; the next close tries again.
    if (failed || !canClose)
        event->ignore();
    else
        event->accept();
}

void TForm1::Comm1RxChar(QObject*, int Count)
{
    // A false result leaves the label as it is: once online, it stays so until Comm1DeviceLost.
    if (ReceiveWaitingBytes(*Comm1, Count)) {
        Label2->setText(QStringLiteral("Device Online"));
        Label2->adjustSize();
    }
}

void TForm1::Comm1DeviceLost(QObject*)
{
    Label2->setText(QStringLiteral("Device Offline"));
    Label2->adjustSize();
    ResetStatusMonitor(); // the next whole status frame turns it online again
    // The timer compares this with the current DeviceName and gives up when they differ, so a port
    // chosen in the meantime is left alone.
    lostPort = Comm1->DeviceName;
    ReconnectTimer->start();
}

void TForm1::ReconnectTimerTimer(QObject*)
{
    // Done once the port works again, or once another port has been chosen.
    if (Comm1->Enabled() || Comm1->DeviceName != lostPort) {
        ReconnectTimer->stop();
        return;
    }
    // Never reopened under a wait: that wait ends by its time-out, as it would have.
    if (WaitInProgress() || !Comm1->DevicePresent())
        return;
    // Open throws on failure, so the timer is stopped only after a success. Open also drops the
    // old signal connections first, so repeated tries do not stack them up.
    try {
        Comm1->Open();
        PortOpen = true;
        ReconnectTimer->stop();
    } catch (const ECommError&) {
        // Still coming up (or held by another program): the next tick tries again.
    }
}

void TForm1::Serialcommunicationsport1Click(QObject*)
{
    // The menu is for when no other window of ours is up.
    if (QApplication::activeModalWidget())
        return;
    if (WaitInProgress()) {
        // Triggering the action again, instead of going straight on, repeats the checks above once
        // the wait is over.
        AfterWaits(this, [this] { Setup1->trigger(); });
        return;
    }
    Form15->exec();
    CloseIfAskedMeanwhile();
}

void TForm1::Updatedevicefirmware1Click(QObject*)
{
    if (QApplication::activeModalWidget())
        return;
    if (WaitInProgress()) {
        AfterWaits(this, [this] { UpdateTavro1->trigger(); });
        return;
    }
    // The mode, the emptied log and BootState must be in place before exec, which runs its own
    // event loop in which received bytes are already handled.
    UpdaterMode = true;
    Form11->PM->clear();
    Form11->AddStatusLine(QString::fromLatin1(StatusText::SwitchOn));
    BootState = 0;
    Form11->exec();
    UpdaterMode = false;
    CloseIfAskedMeanwhile();
}

void TForm1::CloseIfAskedMeanwhile()
{
    if (closeAfterDialog) {
        closeAfterDialog = false;
        // Left to the next turn of the event loop, so that the menu handler calling this has
        // returned before the window closes.
        QTimer::singleShot(0, this, [this] { close(); });
    }
}
