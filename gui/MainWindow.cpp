#include "gui/MainWindow.h"
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/link/PortNames.h"
#include "core/link/ReceiveDispatch.h"
#include "core/link/StatusMonitor.h"
#include "core/settings/IniFile.h"
#include "core/settings/ProgramFile.h"
#include "core/update/BootSequence.h"
#include "core/update/ReplyWait.h"
#include "core/update/StatusTexts.h"
#include "core/record/HistoryFile.h"
#include "gui/HistoryWindow.h"
#include "gui/PortDialog.h"
#include "gui/TavroApplication.h"
#include "gui/UpdaterWindow.h"
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTimer>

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

TMainWindow::TMainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Corvane Tavro VHF transceiver firmware updater"));
    setGeometry(533, 200, 428, 379);
    setFont(WindowFont());
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    setupAction = menuBar()->addAction(QStringLiteral("&Setup"));
    updateAction = menuBar()->addAction(QStringLiteral("&Update Tavro"));
    historyAction = menuBar()->addAction(QStringLiteral("&History"));
    connect(setupAction, &QAction::triggered, this, [this] { RunHandler([this] { onSetup(); }); });
    connect(updateAction, &QAction::triggered, this, [this] { RunHandler([this] { onUpdateTavro(); }); });
    connect(historyAction, &QAction::triggered, this, [this] { RunHandler([this] { onHistory(); }); });

    auto* client = new QWidget(this);
    setCentralWidget(client);

    instructions = new QPlainTextEdit(client);
    instructions->setGeometry(8, 48, 393, 257);
    QStringList lines;
    for (const char* line : InstructionLines)
        lines << QString::fromLatin1(line);
    instructions->setPlainText(lines.join(QLatin1Char('\n')));

    onlineLabel = new QLabel(client);
    onlineLabel->move(144, 16);
    onlineLabel->setAlignment(Qt::AlignCenter);
    QFont bold(QStringLiteral("Arial"), 12);
    bold.setBold(true);
    onlineLabel->setFont(bold);

    comm = new TComm(this);
    LinkPort = comm;
    connect(comm, &TComm::OnRxChar, this, [this](QObject*, int count) { RunHandler([&] { onRxChar(count); }); });
    connect(comm, &TComm::DeviceLost, this, [this](QObject*) { RunHandler([this] { onDeviceLost(); }); });
    reconnectTimer = new QTimer(this);
    reconnectTimer->setInterval(1000);
    connect(reconnectTimer, &QTimer::timeout, this, [this] { RunHandler([this] { onReconnectTimer(); }); });
    connect(comm, &TComm::OpenFinished, this, [this](bool opened) { RunHandler([this, opened] { onOpenFinished(opened); }); });
    reopenClock.start();

    // Shown only while the user's opening takes longer than a moment: most ports open at once.
    openingLabel = new QLabel(client);
    openingLabel->setGeometry(8, 312, 393, 16);
    openingLabel->hide();
    openingShowTimer = new QTimer(this);
    openingShowTimer->setSingleShot(true);
    openingShowTimer->setInterval(OpeningShownAfterMs);
    connect(openingShowTimer, &QTimer::timeout, this, [this] { showOpening(); });
    instructions->setFocus();

    RunHandler([this] { onCreate(); });
}

TMainWindow::~TMainWindow()
{
    if (LinkPort == comm)
        LinkPort = nullptr;
}

void TMainWindow::SetDialogs(TPortDialog* ports, TUpdaterWindow* updater)
{
    portDialog = ports;
    updaterWindow = updater;
    connect(portDialog, &TPortDialog::portChosen, this, [this](unsigned number) { openChosenPort(number); });
    connect(this, &TMainWindow::openingShown, portDialog, &TPortDialog::showOpening);
    // The main window's close waits for the updater's: when that one is dropped, so is this one.
    connect(updaterWindow, &TUpdaterWindow::closeDropped, this, [this] { closeAfterDialog = false; });
}

void TMainWindow::onCreate()
{
    PortIndex = static_cast<std::uint8_t>(IniReadInteger(SettingsPath(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 0));
    onlineLabel->setText(QStringLiteral("Device Offline"));
    onlineLabel->adjustSize();
    comm->BaudRate = 9600;
    openChosenPort(PortIndex + 1u);
}

void TMainWindow::openChosenPort(unsigned number)
{
    PortIndex = static_cast<std::uint8_t>(number - 1);
    const QString name = PortName(number);
    userPort = number;
    // The same port already on its way open (the watch's opening): its outcome is now the user's.
    if (!(comm->Opening() && comm->DeviceName == name)) {
        comm->Close();
        comm->DeviceName = name;
        PortOpen = false;
        // A driver may take seconds to open, or to say that it cannot: the window answers meanwhile.
        comm->OpenInBackground();
    }
    userOpening = true;
    openingShowTimer->start();
}

void TMainWindow::onOpenFinished(bool opened)
{
    if (!userOpening)
        return onReopenFinished(opened);
    userOpening = false;
    openingShowTimer->stop();
    showOpening();
    if (opened) {
        PortOpen = true;
        reconnectTimer->stop();
        return;
    }
    PortOpen = false;
    watchForPort(); // plugged in later, it opens by itself
    // Said as for any port that cannot be opened; a wait for the radio is never held by a box.
    const unsigned number = userPort;
    const auto say = [number] { ShowMessage(QString::fromStdString(PortUnavailableMessage(number))); };
    if (WaitInProgress())
        AfterWaits(this, [say] { RunHandler(say); });
    else
        say();
}

QString TMainWindow::OpeningText() const
{
    return userOpening && !openingShowTimer->isActive() ? QStringLiteral("Opening %1...").arg(PortName(userPort)) : QString();
}

void TMainWindow::showOpening()
{
    const QString text = OpeningText();
    openingLabel->setText(text);
    openingLabel->setVisible(!text.isEmpty());
    emit openingShown(text);
}

void TMainWindow::onCloseQuery(bool& canClose)
{
    IniWriteInteger(SettingsPath(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), PortIndex);
    comm->Close(); // an opening under way is dropped: its port is closed off this thread when it comes
    userOpening = false;
    openingShowTimer->stop();
    showOpening();
    canClose = true;
}

void TMainWindow::closeEvent(QCloseEvent* event)
{
    // The port and the settings stay until the dialogs have closed and every wait has returned.
    const bool updaterUp = updaterWindow && updaterWindow->isVisible();
    if (updaterUp || (portDialog && portDialog->isVisible()) || historyWindow) {
        event->ignore();
        closeAfterDialog = true;
        if (updaterUp)
            updaterWindow->close();
        else if (historyWindow)
            historyWindow->reject();
        else
            portDialog->reject();
        return;
    }
    if (WaitInProgress()) {
        event->ignore();
        AfterWaits(this, [this] { close(); });
        return;
    }
    bool canClose = true;
    bool failed = true;
    RunHandler([&] {
        onCloseQuery(canClose);
        failed = false;
    });
    // A settings file that cannot be written abandons the close; the next close tries again.
    if (failed || !canClose)
        event->ignore();
    else
        event->accept();
}

void TMainWindow::onRxChar(int count)
{
    if (ReceiveWaitingBytes(*comm, count)) {
        onlineLabel->setText(QStringLiteral("Device Online"));
        onlineLabel->adjustSize();
    }
}

void TMainWindow::onDeviceLost()
{
    onlineLabel->setText(QStringLiteral("Device Offline"));
    onlineLabel->adjustSize();
    ResetStatusMonitor(); // the next whole status frame turns it online again
    watchForPort();
}

void TMainWindow::watchForPort()
{
    lostPort = comm->DeviceName;
    reopen.Reset();
    reconnectTimer->start();
}

void TMainWindow::onReconnectTimer()
{
    // Done once the port works again, or once another port has been chosen.
    if (comm->Enabled() || comm->DeviceName != lostPort) {
        reconnectTimer->stop();
        return;
    }
    if (comm->Opening())
        return;
    if (!comm->DevicePresent()) {
        reopen.Reset(); // tried at once when it is back
        return;
    }
    // Never reopened under a wait: that wait ends by its time-out, as it would have.
    if (WaitInProgress() || !reopen.Due(reopenClock.elapsed()))
        return;
    comm->OpenInBackground();
}

void TMainWindow::onReopenFinished(bool opened)
{
    if (!opened) {
        // Still coming up, held by another program, or a driver that will not: tried again later.
        reopen.Failed(reopenClock.elapsed());
        return;
    }
    PortOpen = true;
    reconnectTimer->stop();
}

void TMainWindow::onSetup()
{
    // The menu is for when no other window of ours is up.
    if (QApplication::activeModalWidget())
        return;
    // A click under a wait is dropped, not replayed seconds later when nobody expects it.
    if (WaitInProgress())
        return;
    portDialog->exec();
    closeIfAskedMeanwhile();
}

void TMainWindow::onUpdateTavro()
{
    if (QApplication::activeModalWidget())
        return;
    if (WaitInProgress())
        return;
    UpdaterMode = true;
    updaterWindow->statusLines->clear();
    updaterWindow->addStatusLine(QString::fromLatin1(StatusText::SwitchOn));
    BootState = 0;
    updaterWindow->exec();
    UpdaterMode = false;
    closeIfAskedMeanwhile();
}

void TMainWindow::onHistory()
{
    if (QApplication::activeModalWidget() || WaitInProgress())
        return;
    THistoryWindow history(this);
    history.Load(HistoryFilePath());
    historyWindow = &history;
    history.exec();
    historyWindow = nullptr;
    closeIfAskedMeanwhile();
}

void TMainWindow::closeIfAskedMeanwhile()
{
    if (closeAfterDialog) {
        closeAfterDialog = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
}
