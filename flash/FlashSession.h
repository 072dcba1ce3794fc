// One tavro-flash run: the port, the boot sequence's two timers, and one radio after another.
#pragma once
#include "core/update/ContainerSearch.h"
#include "flash/FlashOptions.h"
#include "flash/FlashReport.h"
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;
class TComm;
class TLineInput;

class TFlashSession : public QObject {
public:
    // The container is loaded already and held in ImageBuffer for the whole run.
    TFlashSession(const TFlashOptions& options, TFlashReport& report, const TContainerResult& container,
                  const TCarriedFirmware& carried);
    ~TFlashSession() override;

    // Opens the port and starts waiting for the greeting; returns an exit status when it cannot.
    int Start();
    // A signal (130, 143, 129) or a failed output (74): a transfer stops once the block on the
    // wire has been answered or timed out; between radios the run ends at once.
    void Stop(int status);

private:
    void onTick();
    void onQueryTimer();
    void onWatch();
    void onDeviceLost();
    void onReopened(bool opened);
    void RunRadio();
    void FinishRadio(int status, const char* result, const QString& reason);
    void EndWithoutRadio(int status, const char* result, const QString& reason);
    void WaitForGreeting();
    // --ask-serial: the next radio's serial number, before its greeting is awaited.
    void AskSerial(bool again);
    void onAnswer(const QString& text, bool atEnd, bool valid);
    // The labels given for the next radio (or the one in hand), for a record of any outcome.
    TRecordLabels GivenLabels() const;
    void StartGreetingWait();
    void End(int status);
    int LoopStatus() const;

    TFlashOptions options;
    TFlashReport& report;
    TContainerResult container;
    TCarriedFirmware carried;
    TComm* comm;
    // One coarse tick does the boot timer's work (in 10 ms steps of elapsed time), looks for stop
    // signals and, every second, for the greeting deadline and a port that came back: a bench of
    // many radios wakes each process ten times a second, not a hundred.
    QTimer* ticker;
    QElapsedTimer tickClock;
    qint64 bootTicksDone = 0;
    bool bootRunning = false;
    int ticksToWatch = 10;
    QTimer* queryTimer; // its own timer: the radio's whole query and transfer run inside its tick
    QDeadlineTimer greetingDeadline = QDeadlineTimer::Forever;
    QElapsedTimer radioClock;
    TUpdateRecord current;
    bool inRadio = false;
    int radios = 0;
    int failures = 0;
    int lastFailure = 0;
    int stopStatus = 0; // nonzero once asked to stop
    bool ended = false;
    bool portLost = false;
    TLineInput* input = nullptr;     // with --ask-serial
    bool asking = false;             // a question waits for its line
    QString nextSerial;              // the answer for the next radio, once given
    bool haveNextSerial = false;
    QString toConfirm;               // a serial number written already, given again once
    QStringList serialsWritten;      // in this run
};
