// The shop's history file: the records of both programs, one "result" line each, as the window
// writes them and as the History window reads them back.
#pragma once
#include <QString>
#include <string>
#include <vector>

// Where the window keeps its records: [Record] File= of RADIO.INI (relative to the program's
// folder), else "history.jsonl" in the user's data folder.
QString HistoryFilePath();

// Appends one line and syncs it, creating the file and its folder; false with the reason in *why.
bool AppendToHistory(const QString& path, const std::string& line, QString* why);

struct THistoryEntry {
    QString Time;        // as recorded: UTC, ISO 8601 with milliseconds
    QString Source;      // "tavro-updater", "tavro-flash"
    QString Port;
    QString Device;
    int Radio = 0;
    int Status = 0;
    QString Result;      // "written", "failed", ...
    QString Reason;
    QString Application; // empty with ApplicationKnown false: unknown
    bool ApplicationKnown = false;
    QString Installed;
    bool InstalledKnown = false;
    QString Carried;
    QString CarriedSha256;
    int BlocksWritten = 0;
    int BlocksTotal = 0;
    double Seconds = 0;
};

struct THistory {
    std::vector<THistoryEntry> Entries; // newest first
    int Damaged = 0;                    // lines that are not whole JSON, skipped
    QString Error;                      // the file could not be read (a missing one is empty, no error)
};

// The records of a file; other events in it (tavro-flash's log has many) are passed over.
THistory ReadHistory(const QString& path);

// The records as CSV (RFC 4180: a header line, CRLF, fields quoted where they need it).
QByteArray HistoryCsv(const std::vector<const THistoryEntry*>& entries);
