// What tavro-flash tells: data on standard output (a few plain lines, or one JSON object per line
// and event), human messages and progress on standard error, and the same JSON lines appended to
// the --log file. A write that fails on standard output or the log is remembered and reported once;
// the run then ends after the radio's current block.
#pragma once
#include "core/record/JsonLine.h"
#include "core/record/RecordFile.h"
#include "core/record/UpdateRecord.h"
#include "core/update/CarriedFirmware.h"
#include <QString>
#include <cstdio>
#include <functional>
#include <string>

// The members of a "carried" object: what --show prints in JSON, and the run's first event.
TJsonLine& AddCarriedMembers(TJsonLine& line, const TCarriedFirmware& firmware);

class TFlashReport {
public:
    struct TSettings {
        bool Json = false;
        bool Quiet = false;
        bool Verbose = false;
        bool ErrorIsTerminal = false; // standard error shows a bar redrawn in place
        QString Port;                 // as given, in every JSON object
        QString Device;               // what the port was mapped to, in the result
    };
    explicit TFlashReport(const TSettings& settings);
    ~TFlashReport();

    // Opens FILE for appending; false (with the reason in *why) when it cannot.
    bool OpenLog(const QString& path, QString* why);

    void Carried(const TCarriedFirmware& firmware);
    void Prompt(const QString& text);  // "Switch on Tavro", "Sending new Tavro firmware..."
    void Outcome(const QString& text); // the window's ending lines
    void Greeted(int radio);
    void Identified(int radio, const TUpdateRecord& radioInfo, const std::string& applicationLine, const std::string& versionLine);
    void Progress(int done, int total, double secondsLeft);
    void Result(const TUpdateRecord& result, const std::string& carriedVersion, const std::string& carriedSha256, bool summaryLine);
    void Error(const QString& text);
    // --expect-sha256 named another firmware than the one carried.
    void FirmwareRefused(const QString& expectedSha256, const TCarriedFirmware& carried, const QString& why);
    // A question to the operator, answered by a line of standard input: on standard error for the
    // person, or an "ask" object with --json (what: "serial", or "serial again" to confirm one).
    void Ask(int radio, const char* what, const QString& text);
    void PortLost(const QString& reason);
    void PortReopened();
    void Trace(const QString& what, const std::string& bytesHex, int count);

    // Standard output or the log failed; the first failure's message is kept. The other output
    // goes on, and every result is also said on standard error from then on.
    bool OutputFailed() const { return !outputError.isEmpty(); }
    QString OutputError() const { return outputError; }
    // Called once, on the first failed write.
    std::function<void()> OnOutputFailed;

private:
    // One place the record goes: standard output or the log. A failed one gets nothing more.
    struct TOutput {
        TRecordFile file;
        const char* name;
        bool failed = false;
    };

    TJsonLine Begin(const char* event) const;
    void Emit(const TJsonLine& line, bool sync = false); // to standard output (--json) and the log
    void Data(const QString& text);                      // a plain line on standard output
    void Human(const QString& text);                     // a plain line on standard error
    void Write(TOutput& output, const std::string& text, bool sync);
    void EndBar();
    void Fail(TOutput& output);

    TSettings settings;
    TOutput out{{}, "standard output"};
    TOutput log{{}, "the log file"};
    bool barShown = false;
    int lastTenth = -1;
    QString outputError;
};
