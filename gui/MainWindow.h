// The main window: instructions, the online status, the two menu items and the serial port.
#pragma once
#include "core/link/ReopenSchedule.h"
#include <QElapsedTimer>
#include <QMainWindow>

class QAction;
class QLabel;
class QPlainTextEdit;
class QTimer;
class TComm;
class THistoryWindow;
class TPortDialog;
class TUpdaterWindow;

class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Reads RADIO.INI and opens the saved port.
    explicit TMainWindow(QWidget* parent = nullptr);
    ~TMainWindow() override;

    // The two dialogs that the menu shows; the main window becomes their parent.
    void SetDialogs(TPortDialog* portDialog, TUpdaterWindow* updaterWindow);

    QLabel* onlineLabel;
    QLabel* openingLabel; // under the instructions, while the user's opening takes its time
    QPlainTextEdit* instructions;
    QAction* setupAction;
    QAction* updateAction;
    QAction* historyAction;
    TComm* comm;
    QTimer* reconnectTimer; // once a second while the chosen port's device is gone
    TPortDialog* portDialog = nullptr;
    TUpdaterWindow* updaterWindow = nullptr;
    THistoryWindow* historyWindow = nullptr; // while it is up

    void onCreate();
    void onCloseQuery(bool& canClose);
    void onRxChar(int count);
    void onSetup();
    void onUpdateTavro();
    void onHistory();
    // The port's device went away: offline, and watch for it to come back.
    void onDeviceLost();
    void onReconnectTimer();
    // Opens the chosen port by itself once its device is there: after it went away, and when it
    // was missing at start-up or when it was chosen.
    void watchForPort();
    // The user's choice of port (at start-up too): opened in the background, its outcome said.
    void openChosenPort(unsigned number);
    // "Opening COM5..." while the user's opening has taken longer than a moment; empty otherwise.
    QString OpeningText() const;
    static constexpr int OpeningShownAfterMs = 250;

signals:
    void openingShown(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void closeIfAskedMeanwhile();
    void onReopenFinished(bool opened);
    void onOpenFinished(bool opened);
    void showOpening();
    bool userOpening = false;  // the port's opening under way is the user's: its failure is said
    unsigned userPort = 0;     // COMn of the user's last choice
    QTimer* openingShowTimer = nullptr;
    bool closeAfterDialog = false; // the main window was closed while a dialog was up
    QString lostPort;              // the port whose device went away
    // The openings the program makes by itself run in the background (a driver may hold one for
    // seconds), and one that fails waits longer before the next.
    TReopenSchedule reopen;
    QElapsedTimer reopenClock;
};

// The 18 lines of instructions in the main window.
extern const char* const InstructionLines[18];
