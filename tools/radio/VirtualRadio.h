// A Tavro on the far end of the serial line (RadioLine.h): status frames while its application runs, and a
// bootloader that greets, identifies itself and takes firmware blocks. Runs on the Qt event loop.
#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>

class QTimer;
class TRadioLine;

struct TRadioOptions {
    QString Name = QStringLiteral("TAVRO");    // installed application, 5 characters
    QString Version = QStringLiteral("1.00.0"); // installed version, 6 characters
    std::uint8_t Seed = TAVRO_RADIO_SEED;       // the link seed of its bootloader
    bool Paced = false;        // every byte takes ten bit times at 9600 baud, both ways
    int RefuseAt = 0;          // answer the k-th write command with a byte other than CR (1-based)
    int SilentAt = 0;          // never answer the k-th write command
    int DropAt = 0;            // drop the link when the k-th write command arrives
    int MisstoreAt = 0;        // acknowledge the k-th write command but store one byte of it wrong
    bool SilentAfterWrite = false; // never answer a read command once a block has been written
    int ShortRead = -1;        // answer the read command with only this many bytes
    bool NoHash = false;       // never answer the program command
    bool Noise = false;        // line noise just before the greeting
    bool RegreetInBoot = false; // greet again after answering the read command
    int StatusIntervalMs = 1000; // status frames while the application runs; 0: none
    int RegreetEveryMs = 0;    // greet again this often until taken into the bootloader
    int RestartAfterIdleMs = 0; // after a programming, restart once the line has been quiet so long
    QString FlashFile;         // saved after each programming and on exit
    int NullModemPair = 0;     // Windows: which null-modem pair its line is (RadioLine.h)
};

struct TWriteRecord {
    std::uint32_t Address;
    std::uint8_t Reply; // 0 when none was sent
};

class TVirtualRadio : public QObject {
    Q_OBJECT
public:
    explicit TVirtualRadio(const TRadioOptions& options, QObject* parent = nullptr);
    // On a line of another kind (a test's); the radio takes it over.
    TVirtualRadio(const TRadioOptions& options, TRadioLine* line, QObject* parent = nullptr);
    ~TVirtualRadio() override;

    // Opens its end of the line; false with a reason on failure.
    bool Start(QString* error = nullptr);
    // What the updater opens to reach it.
    QString SlavePath() const;

    // Back to the firmware it left the factory with.
    void InstallFactoryFirmware();

    void SwitchOn();
    void SwitchOff();
    bool InBootloader() const { return state == State::Bootloader; }
    // Closes its end: the updater sees its device go away.
    void DropLink();
    // Windows: the null-modem pair its line is, from the next Start on.
    void UsePair(int pair);

    TRadioOptions& Options() { return options; }
    const QByteArray& Flash() const { return flash; } // 256 KiB from 0x00020000
    bool SaveFlash(const QString& path) const;

    QList<TWriteRecord> Writes;  // every write command received, in order
    int ProgramCommands = 0;     // ESC ESC "PROG" received
    int ReadCommands = 0;        // 'R' commands received

signals:
    void Greeted();
    // A whole command has arrived and is about to be answered; a slot may switch the radio off or
    // drop the link first. 'P' is the program command (ESC ESC "PROG"), 'R' and 'W' the
    // bootloader's; each kind is counted from 1.
    void CommandArrived(char command, int number);
    void WriteHandled(int count);
    void ProgrammingFinished();

private:
    enum class State { Off, Application, Bootloader };
    void Readable();
    void Tick();
    void Handle(std::uint8_t b);
    void HandleBootCommand();
    void Send(const QByteArray& bytes);
    void Greet();
    void SendStatusFrames();
    void FlushTx();
    void ScheduleTick();
    void CloseFds();

    TRadioOptions options;
    State state = State::Off;
    TRadioLine* line = nullptr;
    QTimer* ticker = nullptr;     // drives pacing
    QTimer* statusTimer = nullptr;
    QTimer* regreetTimer = nullptr;
    QTimer* idleTimer = nullptr;
    QElapsedTimer clock;
    qint64 rxLineFreeNs = 0;      // when the receive line finishes its current byte
    qint64 txLineFreeNs = 0;
    std::deque<std::pair<qint64, std::uint8_t>> rxPending; // byte and when it has fully arrived
    std::deque<std::pair<qint64, std::uint8_t>> txPending; // byte and when it has fully left
    QByteArray txBlocked;         // written bytes that the line did not take yet
    QByteArray greetMatch;        // recent bytes, to spot ESC ESC "PROG"
    QByteArray command;           // bootloader command being collected
    qint64 commandStartNs = 0;
    qint64 bootWindowEndsNs = 0;
    int writesSinceGreeting = 0;
    QByteArray flash;
    std::uint8_t statusFill = 0;
    int statusSeconds = 0;
};
