// One tavro-flash run: the port, the boot sequence's two timers, and one radio after another.
#pragma once
#include "flash/FlashReport.h"
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;
class TComm;

enum FlashExit {
    ExitWritten = 0,
    ExitWriteFailed = 1,
    ExitNoContainer = 2,
    ExitPortUnavailable = 3,
    ExitNoGreeting = 4,
    ExitNotIdentified = 5,
    ExitUsage = 64,
    ExitInterrupted = 130,
};

struct TFlashOptions {
    QString Port;         // as given: COMn, or a device path used as it stands
    QString Device;       // what it opens
    bool Info = false;    // identify only
    int WaitSeconds = 60; // for the bootloader's greeting
    bool Loop = false;
    bool Json = false;
};

class TFlashSession : public QObject {
public:
    TFlashSession(const TFlashOptions& options, TFlashReport& report);
    ~TFlashSession() override;

    // Opens the port and starts waiting for the greeting; returns an exit status when it cannot.
    int Start();
    // Asked by Ctrl-C: a transfer stops once the block on the wire has been answered.
    void Interrupt();

private:
    void onQueryTimer();
    void RunRadio();
    void FinishRadio(int status, const char* result, const QString& reason);
    void WaitForGreeting();
    void End(int status);

    TFlashOptions options;
    TFlashReport& report;
    TComm* comm;
    QTimer* bootTimer;
    QTimer* queryTimer;
    QTimer* greetingDeadline;
    QElapsedTimer radioClock;
    int radios = 0;
    int failures = 0;
    int lastFailure = 0;
    bool interrupted = false;
    bool ended = false;
    QString installed;
};
