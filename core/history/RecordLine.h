// One line of a record file judged by its values: a JSON object whose "event" is "result" is a
// record, whatever its spacing or the order of its members; any other JSON object is another
// event; anything else, and a result with a member of the wrong type or out of range, is damaged.
#pragma once
#include <QtGlobal>
#include <array>
#include <string>
#include <string_view>

// The text members a record may carry, in the order of the CSV's columns.
enum class TRecordText {
    Time, Source, Port, Device, Result, Reason, Application, Installed, Carried, CarriedSha256,
    Serial, WorkOrder, Technician, ReadBack, After, Id, Certificate, CertificateKind, Count
};

struct TRecordValues {
    enum TState : char { Absent, Given, Null };
    std::array<std::string_view, size_t(TRecordText::Count)> Text{}; // into the parsed line
    std::array<TState, size_t(TRecordText::Count)> State{};
    qint64 TimeMs = 0; // "time" as milliseconds since 1970 UTC
    // -1 where the member is absent.
    int Radio = -1;
    int Status = -1;
    int BlocksWritten = -1;
    int BlocksTotal = -1;
    double Seconds = -1;

    std::string_view operator[](TRecordText t) const { return Text[size_t(t)]; }
    TState StateOf(TRecordText t) const { return State[size_t(t)]; }
};

// Broken: not whole JSON (cut short, or still being written); Damaged: whole, but a result whose
// values are not what a record holds.
enum class TLineKind { Blank, OtherEvent, Record, Broken, Damaged };

// Judges one line (its line end already taken off). The text is decoded in place, so the line is
// changed and the values point into it; it must be followed by a zero byte. *why says what is
// wrong with a broken or damaged line.
TLineKind ReadRecordLine(char* line, size_t size, TRecordValues* values, std::string* why);

// "2026-12-15T16:11:03.631Z", or with an offset ("+01:00") and any number of decimals, as
// milliseconds since 1970 UTC; false for anything else.
bool ParseRecordTime(std::string_view text, qint64* ms);

// Milliseconds since 1970 UTC as the programs write a record's time: "2026-12-15T16:11:03.631Z".
std::string CanonicalRecordTime(qint64 ms);
// The text is in that form (and is a time).
bool IsCanonicalRecordTime(std::string_view text);

// A record number as the programs write it, a UUID in lower case ("0f4c...-..."), as its 16 bytes;
// false for any other text, which is then kept as it is.
bool ParseRecordId(std::string_view text, std::array<quint8, 16>* bytes);
std::string RecordIdText(const std::array<quint8, 16>& bytes);

// The JSON member's name of a text.
const char* RecordMemberName(TRecordText t);
