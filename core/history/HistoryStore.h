// The shop's records as the History window holds them: compact records whose texts are kept once
// each, built up from batches that a reader makes off the window's thread, and the rows that a
// filter lets through.
#pragma once
#include "core/history/RecordLine.h"
#include "core/history/TextPool.h"
#include <QString>
#include <array>
#include <string>
#include <utility>
#include <vector>

struct THistoryRecord {
    static constexpr int Absent = TTextPool::None;
    static constexpr int Null = -2;
    // A time written as the programs write it ("2026-12-15T16:11:03.631Z"): made again from TimeMs
    // when asked for, instead of being kept.
    static constexpr int CanonicalTime = -3;
    // A record number written as the programs write it: kept as its 16 bytes in Uuid, not as text.
    static constexpr int CanonicalId = -4;

    qint64 TimeMs = 0;
    int Line = 0; // in the file, from 1
    std::array<int, size_t(TRecordText::Count)> Text{}; // pool numbers, Absent or Null
    int Radio = -1; // -1 where the record does not say
    int Status = -1;
    int BlocksWritten = -1;
    int BlocksTotal = -1;
    double Seconds = -1;
    std::array<quint8, 16> Uuid{};

    int operator[](TRecordText t) const { return Text[size_t(t)]; }
};

// A damaged line: where, and what is wrong with it.
struct TDamagedLine {
    int Line = 0;
    std::string Why;
};

// What the reader hands over from one piece of the file.
struct THistoryBatch {
    std::vector<std::string> NewTexts; // added to the reader's pool since the last batch
    std::vector<std::string> NewFolded; // the same, folded for the filter
    std::vector<std::string> NewTimes; // times written otherwise than the programs write them
    std::vector<THistoryRecord> Records;
    int Damaged = 0;
    std::vector<TDamagedLine> DamagedLines; // the first ones, with their reasons
    qint64 BytesRead = 0;
    qint64 BytesTotal = 0;
    // The last batch: the order of all records, newest first, and what the file's end held.
    bool Last = false;
    std::vector<int> NewestFirst;
    bool BeingWritten = false; // the last line has no line end yet, and is not a whole record
    bool Cancelled = false;    // the reading was stopped before the file's end
    int Lines = 0;             // the lines read, whole or damaged
    QString Error;             // the file could not be read
};

class THistoryStore {
public:
    static constexpr int DamagedLinesKept = 1000;

    void Add(THistoryBatch&& batch);
    void Clear() { *this = THistoryStore(); }

    TTextPool Texts;
    TTextPool Times;                      // the times that are not CanonicalTime
    std::vector<THistoryRecord> Records; // in the file's order
    std::vector<int> NewestFirst;         // once complete
    int Damaged = 0;
    std::vector<TDamagedLine> DamagedLines;
    bool BeingWritten = false;
    bool Complete = false;
    bool Cancelled = false;
    int Lines = 0; // read, once complete
    QString Error;
    qint64 BytesRead = 0;
    qint64 BytesTotal = 0;

    // A text member of a record: empty where it is absent or null.
    QString Text(const THistoryRecord& r, TRecordText t) const;
    // The records in the order to show them (newest first once complete, the file's order while
    // loading) whose serial number, work order, technician, port, application or versions contain
    // the filter, in any case; all of them for an empty filter.
    std::vector<int> Rows(const QString& filter) const;
    // The records from number `first` on, in the file's order, that the filter lets through.
    std::vector<int> RowsFrom(int first, const QString& filter) const;

private:
    // Keeps the records of the list that the filter lets through, in the list's order.
    std::vector<int> Filtered(std::vector<int> records, const QString& filter) const;
};
