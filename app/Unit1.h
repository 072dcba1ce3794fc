// The main window: instructions, the online status, the two menu items and the serial port.
#pragma once
#include <QMainWindow>

class QAction;
class QLabel;
class QMenuBar;
class QPlainTextEdit;
class QTimer;
class TComm;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QLabel* Label2;
    QPlainTextEdit* Memo1;
    QMenuBar* MainMenu1;
    QAction* Setup1;
    QAction* UpdateTavro1;
    TComm* Comm1;

    void FormCreate();
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void Comm1RxChar(QObject* Sender, int Count);
    void Serialcommunicationsport1Click(QObject* Sender);
    void Updatedevicefirmware1Click(QObject* Sender);
    // The port's device went away: offline, and watch for it to come back.
    void Comm1DeviceLost(QObject* Sender);
    void ReconnectTimerTimer(QObject* Sender);

    QTimer* ReconnectTimer; // once a second while the chosen port's device is gone

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CloseIfAskedMeanwhile();
    bool closeAfterDialog = false; // the main window was closed while a dialog was up
    QString lostPort;              // the port whose device went away
};

extern TForm1* Form1;

// The 18 lines of instructions in Memo1.
extern const char* const InstructionLines[18];
