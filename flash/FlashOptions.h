// tavro-flash's command line: one table of options, parsed by QCommandLineParser.
#pragma once
#include "core/record/RecordLabels.h"
#include <QString>
#include <QStringList>

enum FlashExit {
    ExitWritten = 0,
    ExitWriteFailed = 1,
    ExitNoContainer = 2,
    ExitPortUnavailable = 3,
    ExitNoGreeting = 4,
    ExitNotIdentified = 5,
    ExitUsage = 64,
    ExitWrongFirmware = 65,
    ExitNoInput = 66,
    ExitOutputFailed = 74,
    ExitHangUp = 129,
    ExitInterrupted = 130,
    ExitTerminated = 143,
};

struct TFlashOptions {
    enum class Action { Flash, Help, Version, Show, ListPorts };
    Action Todo = Action::Flash;
    QString Port;              // as given: COMn, or a device path used as it stands; empty: RADIO.INI's
    QString From;              // the file that carries the container; empty: this program's own
    QString LogPath;           // JSON lines appended here too
    QString ExpectApp;         // refuse a radio that reports another application
    QString ExpectSha256;      // lower-case hex: refuse to run with another carried firmware
    bool Info = false;         // identify only
    qint64 WaitSeconds = -1;   // for the first bootloader's greeting; 0: no limit; -1: not given
                               // (60 s for one radio, no limit for a --loop bench)
    bool Loop = false;
    bool Json = false;
    bool Quiet = false;
    bool Verbose = false;
    // Which radio and who, for the record (cleaned as the window cleans them).
    QString Serial;            // one radio's; never with --loop
    QString WorkOrder;
    QString Technician;
    bool AskSerial = false;    // ask for each radio's serial number on standard input
};

struct TParsedOptions {
    TFlashOptions Options;
    QString Error; // set when the command line is wrong (exit 64)
    QString Help;  // the generated help text
};

TParsedOptions ParseFlashOptions(const QStringList& arguments);

// The greeting wait in force: --wait's, else 60 s, or no limit (0) for a --loop bench.
qint64 GreetingWaitSeconds(const TFlashOptions& options);

// The longest greeting wait accepted, in seconds (a little under 32 years).
constexpr qint64 MaxWaitSeconds = 999999999;

// The labels that the options give (with --ask-serial, the serial number comes from each answer).
TRecordLabels OptionLabels(const TFlashOptions& options);
