/*
 * Judges one line of a record file and reads the texts of times and record numbers. ReadRecordLine
 * first deals with blank lines, zero bytes and wrong UTF-8, then lets RapidJSON parse the line in
 * place and call THandler for each value. The handler looks each member of the outermost object up
 * in a table, checks its value and stores it, noting only the first problem. The verdict comes
 * after the parse, when it is known whether the line is a result at all. Times become milliseconds
 * since 1970 in UTC, and CanonicalRecordTime and RecordIdText turn the compact forms back into the
 * same text.
 */
#include "core/history/RecordLine.h"
#include "core/record/RadioText.h"
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// Chooses the check that a member's value has to pass in THandler::Value.
enum class TKind { Event, Time, Text, Result, Schema, Radio, Status, Blocks, Seconds };

// One member a record may have: its JSON name, its check, and where the value goes, either a text
// slot or the number that the function points to. T::Count marks a member without a text.
struct TMember {
    std::string_view Name;
    TKind Kind;
    TRecordText Text; // for Time, Text and Result
    int* (*Number)(TRecordValues*);
};

int* NoNumber(TRecordValues*) { return nullptr; }
int* RadioOf(TRecordValues* v) { return &v->Radio; }
int* StatusOf(TRecordValues* v) { return &v->Status; }
int* WrittenOf(TRecordValues* v) { return &v->BlocksWritten; }
int* TotalOf(TRecordValues* v) { return &v->BlocksTotal; }

using T = TRecordText;
// A member's place in this table is its number in the handler and its bit in the word of members
// given, so a row added here takes one more of the 32 bits.
const TMember Members[] = {
    {"event", TKind::Event, T::Count, NoNumber},
    {"time", TKind::Time, T::Time, NoNumber},
    {"port", TKind::Text, T::Port, NoNumber},
    {"device", TKind::Text, T::Device, NoNumber},
    {"source", TKind::Text, T::Source, NoNumber},
    {"schema", TKind::Schema, T::Count, NoNumber},
    {"radio", TKind::Radio, T::Count, RadioOf},
    {"status", TKind::Status, T::Count, StatusOf},
    {"result", TKind::Result, T::Result, NoNumber},
    {"reason", TKind::Text, T::Reason, NoNumber},
    {"blocks_written", TKind::Blocks, T::Count, WrittenOf},
    {"blocks_total", TKind::Blocks, T::Count, TotalOf},
    {"seconds", TKind::Seconds, T::Count, NoNumber},
    {"carried", TKind::Text, T::Carried, NoNumber},
    {"carried_sha256", TKind::Text, T::CarriedSha256, NoNumber},
    {"application", TKind::Text, T::Application, NoNumber},
    {"installed", TKind::Text, T::Installed, NoNumber},
    {"serial", TKind::Text, T::Serial, NoNumber},
    {"work_order", TKind::Text, T::WorkOrder, NoNumber},
    {"technician", TKind::Text, T::Technician, NoNumber},
    {"read_back", TKind::Text, T::ReadBack, NoNumber},
    {"after", TKind::Text, T::After, NoNumber},
    {"id", TKind::Text, T::Id, NoNumber},
    {"technician_certificate", TKind::Text, T::Certificate, NoNumber},
    {"technician_certificate_kind", TKind::Text, T::CertificateKind, NoNumber},
};
constexpr int MemberCount = int(sizeof Members / sizeof Members[0]);

// The largest values a record can hold: a firmware of 256 KiB is 256 blocks, and no update lasts
// for months; the rest is room for what may come.
constexpr int MaxBlocks = 1000000;
// The messages in THandler::Value spell out both limits and have to change along with them.
constexpr double MaxSeconds = 1e7;

// One JSON value in the form the checks take. An integer fills Real_ as well, so that the seconds
// need not tell 80 from 80.5; Text points into the parsed line.
struct TScalar {
    enum TType { Null, Boolean, Integer, Real, String, Container } Type = Null;
    qint64 Integer_ = 0;
    double Real_ = 0;
    std::string_view Text;
};

// Collects the members of the outermost object; the verdict waits for the whole line, since
// "event" may come anywhere among them.
class THandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, THandler> {
public:
    explicit THandler(TRecordValues* v) : values(v) {}

    // The value callbacks return true even for a wrong value. False would end the parse, and the
    // line would count as broken JSON instead of damaged.
    bool Null() { return Value(TScalar{}); }
    bool Bool(bool) { return Value(Make(TScalar::Boolean)); }
    bool Int(int i) { return Integer(i); }
    bool Uint(unsigned u) { return Integer(qint64(u)); }
    bool Int64(int64_t i) { return Integer(i); }
    // A number too large for qint64 goes on as a real, which WholeNumber then refuses for its
    // size.
    bool Uint64(uint64_t u) { return u > uint64_t(INT64_MAX) ? Double(double(u)) : Integer(qint64(u)); }
    bool Double(double d)
    {
        TScalar s = Make(TScalar::Real);
        s.Real_ = d;
        return Value(s);
    }
    bool String(const char* text, rapidjson::SizeType size, bool)
    {
        TScalar s = Make(TScalar::String);
        s.Text = std::string_view(text, size);
        return Value(s);
    }
    // A nested object is reported as a value before the depth goes up, while the depth is still
    // that of the member it belongs to. A text member holding an object is thus noted as a
    // problem, and the keys inside are passed over.
    bool StartObject()
    {
        if (depth == 0)
            isObject = true;
        else
            Value(Make(TScalar::Container));
        ++depth;
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType size, bool)
    {
        if (depth == 1) {
            member = -1;
            // Equal sizes are tested first, and as no name in the table is empty, key[0] exists
            // when it is read.
            const std::string_view key(text, size);
            for (int i = 0; i < MemberCount; ++i)
                if (key.size() == Members[i].Name.size() && key[0] == Members[i].Name[0] && key == Members[i].Name) {
                    member = i;
                    break;
                }
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        --depth;
        return true;
    }
    // An outermost array comes at depth 0, where Value ignores it and isObject stays false, so the
    // line is later refused as no object.
    bool StartArray()
    {
        Value(Make(TScalar::Container));
        ++depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        --depth;
        return true;
    }

    bool isObject = false;
    bool isResult = false;
    std::string problem; // the first member that is not what a record holds

private:
    static TScalar Make(TScalar::TType type)
    {
        TScalar s;
        s.Type = type;
        return s;
    }
    bool Integer(qint64 i)
    {
        TScalar s = Make(TScalar::Integer);
        s.Integer_ = i;
        s.Real_ = double(i);
        return Value(s);
    }
    void Problem(const TMember& m, const char* what)
    {
        // Later problems are dropped, so the reason names the first one in the line's own order.
        if (problem.empty())
            problem = std::string(m.Name) + " " + what;
    }
    // A whole number within the range, given as one (80) or as a number without a fraction (80.0).
    static bool WholeNumber(const TScalar& s, qint64 low, qint64 high, int* out)
    {
        // 80 and 80.0 both give 80, while 80.5 is refused. The limit of 1e15 is tested before the
        // cast, since casting a real outside the range of qint64 is undefined.
        qint64 n;
        if (s.Type == TScalar::Integer)
            n = s.Integer_;
        else if (s.Type == TScalar::Real && std::isfinite(s.Real_) && s.Real_ == std::floor(s.Real_) && std::fabs(s.Real_) < 1e15)
            n = qint64(s.Real_);
        else
            return false;
        if (n < low || n > high)
            return false;
        // The callers' upper bounds do not go beyond INT32_MAX, so the cast to int loses nothing.
        // The schema number is only checked and has no place to go.
        if (out)
            *out = int(n);
        return true;
    }

    bool Value(const TScalar& s)
    {
        if (depth != 1 || member < 0)
            return true; // not a member of the record, or one it does not know
        const TMember& m = Members[member];
        const quint32 bit = 1u << member;
        member = -1;
        // The first value stays and the second is noted as a problem. Members that are not in the
        // table are ignored, so a repeat of one goes unnoticed.
        if (given & bit) {
            Problem(m, "is given twice");
            return true;
        }
        given |= bit;
        // Stores a text or a permitted null. A value of another type leaves the state as it was
        // and notes a problem.
        const auto text = [&](bool nullable) {
            auto& state = values->State[size_t(m.Text)];
            if (s.Type == TScalar::String) {
                values->Text[size_t(m.Text)] = s.Text;
                state = TRecordValues::Given;
            } else if (s.Type == TScalar::Null && nullable) {
                state = TRecordValues::Null;
            } else {
                Problem(m, nullable ? "is neither a text nor null" : "is not a text");
            }
        };
        switch (m.Kind) {
        case TKind::Event:
            // An event that is not the text "result" is no problem here: the line is then left out
            // as another event, whatever else is wrong in it.
            isResult = s.Type == TScalar::String && s.Text == "result";
            break;
        case TKind::Time:
            text(false);
            if (s.Type == TScalar::String && !ParseRecordTime(s.Text, &values->TimeMs))
                Problem(m, "is not a date and time (2026-12-15T16:11:03.631Z)");
            break;
        case TKind::Text:
            text(true);
            break;
        case TKind::Result:
            text(false);
            if (s.Type == TScalar::String && s.Text.empty())
                Problem(m, "is empty");
            break;
        case TKind::Schema:
            if (!WholeNumber(s, 1, 1000, nullptr))
                Problem(m, "is not a schema number");
            break;
        case TKind::Radio:
            if (!WholeNumber(s, 0, INT32_MAX, m.Number(values)))
                Problem(m, "is not a whole number from 0");
            break;
        case TKind::Status:
            if (!WholeNumber(s, 0, 255, m.Number(values)))
                Problem(m, "is not an exit status from 0 to 255");
            break;
        case TKind::Blocks:
            if (!WholeNumber(s, 0, MaxBlocks, m.Number(values)))
                Problem(m, "is not a number of blocks from 0 to 1000000");
            break;
        case TKind::Seconds:
            // Integers pass too, through Real_. The range is 0 to 10000000 with both ends allowed,
            // and a refused value leaves Seconds as it was.
            if ((s.Type == TScalar::Integer || s.Type == TScalar::Real) && std::isfinite(s.Real_) && s.Real_ >= 0 &&
                s.Real_ <= MaxSeconds)
                values->Seconds = s.Real_;
            else
                Problem(m, "is not a number of seconds from 0 to 10000000");
            break;
        }
        return true;
    }

    TRecordValues* values;
    // 0 outside any value and 1 directly inside the outermost object or array; only values at 1
    // can be members of the record.
    int depth = 0;
    // The table place of the key just read, until its value comes; -1 for an unknown key or none.
    int member = -1;
    quint32 given = 0;
};
static_assert(MemberCount <= 32, "the members given are kept in one word");

// Reads exactly count digits from position at. The length is checked first, so a text cut short
// gives false, and out is written only on success.
bool Digits(std::string_view text, size_t at, size_t count, int* out)
{
    if (at + count > text.size())
        return false;
    int n = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        n = n * 10 + (text[i] - '0');
    }
    *out = n;
    return true;
}

// Days from 1970-01-01 to the date, negative before it. The year is taken to begin in March, which
// puts the leap day at its end. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe
// 135080, and 4 * 146097 + 135080 - 719468 is 0.
qint64 DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Eight bytes are tested at once by their top bits, which ASCII leaves clear. They are copied into
// the word because the text may begin at any address; the last up to seven are tested one by one.
bool IsAscii(const char* text, size_t size)
{
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, text + i, 8);
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; i < size; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}
} // namespace

std::string CanonicalRecordTime(qint64 ms)
{
    // Rounds down, not toward zero, so that the rest of the day is never negative: -1 ms gives day
    // -1 and the rest 86399999, which is 1969-12-31T23:59:59.999Z.
    qint64 days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    qint64 rest = ms - days * 86400000;
    // Civil date from days since 1970 (H. Hinnant's algorithm).
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 doe = days - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March: 0 is March and 10 is January. Day 0 gives doy 306, so mp is 10,
    // the day 1 and the month 1, and as January belongs to the March year before, one is added to
    // 1969.
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const qint64 year = yoe + era * 400 + (month <= 2);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(year), month, day,
                  int(rest / 3600000), int(rest / 60000 % 60), int(rest / 1000 % 60), int(rest % 1000));
    return text;
}

// With 24 characters, the point at 19 and the Z at the end there are exactly three decimals and no
// offset, so CanonicalRecordTime gives back the same text from the milliseconds. Any other
// spelling would be lost if only the number were kept.
bool IsCanonicalRecordTime(std::string_view text)
{
    qint64 ms;
    return text.size() == 24 && text[19] == '.' && text[23] == 'Z' && ParseRecordTime(text, &ms);
}


const char* RecordMemberName(TRecordText t)
{
    // The names come from literals in the table, so data() ends with a zero and stays valid for
    // good.
    for (const TMember& m : Members)
        if (m.Text == t && m.Kind != TKind::Event)
            return m.Name.data();
    return "";
}

// Takes a date and time with a T between them, an optional fraction, and Z or an offset such as
// +02:00. The value is written only when the whole text fits; the test for 20 characters comes
// before the fixed positions are looked at.
bool ParseRecordTime(std::string_view s, qint64* ms)
{
    int year, month, day, hour, minute, second;
    if (!Digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &month) || s[7] != '-' ||
        !Digits(s, 8, 2, &day) || s[10] != 'T' || !Digits(s, 11, 2, &hour) || s[13] != ':' || !Digits(s, 14, 2, &minute) ||
        s[16] != ':' || !Digits(s, 17, 2, &second))
        return false;
    // February has 29 here; the 29th is refused afterwards if the year is no leap year. 2000 is
    // one, 1900 is not.
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || (month == 2 && day == 29 && !leap) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    size_t at = 19;
    int millis = 0;
    if (s[at] == '.') {
        ++at;
        const size_t first = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            // Digits after the third are read but cut off, not rounded: .6319 gives 631. Fewer are
            // filled up with zeros below, so .5 gives 500.
            if (at - first < 3)
                millis = millis * 10 + (s[at] - '0');
            ++at;
        }
        if (at == first)
            return false;
        for (size_t i = at - first; i < 3; ++i)
            millis *= 10;
    }
    int offsetMinutes = 0;
    if (at < s.size() && s[at] == 'Z') {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int oh, om;
        if (!Digits(s, at + 1, 2, &oh) || at + 3 >= s.size() || s[at + 3] != ':' || !Digits(s, at + 4, 2, &om) || oh > 23 ||
            om > 59)
            return false;
        // The offset is later subtracted to get UTC: 18:11+02:00 is 120 minutes ahead and becomes
        // 16:11.
        offsetMinutes = (s[at] == '-' ? -1 : 1) * (oh * 60 + om);
        at += 6;
    } else {
        return false;
    }
    // Anything after the zone makes the text invalid, even a blank.
    if (at != s.size())
        return false;
    const qint64 days = DaysFromCivil(year, month, day);
    *ms = ((days * 24 + hour) * 60 + minute - offsetMinutes) * 60000 + second * 1000 + millis;
    return true;
}

// The line must have a zero byte at line[size], where the parser stops, and its bytes are changed
// by the parse. The texts found point into it, so it has to outlive their use. Broken means that
// the line is not whole JSON, as a half-written one would be; Damaged means whole JSON that is no
// proper record. In both cases why holds the reason.
TLineKind ReadRecordLine(char* line, size_t size, TRecordValues* values, std::string* why)
{
    size_t first = 0;
    // A carriage return counts as blank, so an empty line with a Windows line end is no damage.
    while (first < size && (line[first] == ' ' || line[first] == '\t' || line[first] == '\r'))
        ++first;
    if (first == size)
        return TLineKind::Blank;
    *values = TRecordValues();
    // The parser stops at a zero byte; what follows one would pass unseen.
    if (std::memchr(line, 0, size)) {
        *why = "holds a zero byte";
        return TLineKind::Broken;
    }
    // Text that is not UTF-8 is no JSON; a line of plain ASCII (nearly all of them) needs no look.
    // Looked at here, not by the parser: its check reads up to three bytes past a sequence cut
    // short at the line's end.
    if (!IsAscii(line, size)) {
        // Positions in the reasons count from 1, hence the one added here and to the parser's
        // offset.
        const size_t bad = FirstNonUtf8(std::string_view(line, size));
        if (bad != std::string_view::npos) {
            *why = "is not whole JSON: Invalid encoding in string. (at byte " + std::to_string(bad + 1) + ")";
            return TLineKind::Broken;
        }
    }
    THandler handler(values);
    rapidjson::Reader reader;
    rapidjson::InsituStringStream stream(line);
    const rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseInsituFlag>(stream, handler);
    // Further text after the outermost value is an error too, so two objects on one line make it
    // broken.
    if (parsed.IsError()) {
        *why = std::string("is not whole JSON: ") + rapidjson::GetParseError_En(parsed.Code()) + " (at byte " +
               std::to_string(parsed.Offset() + 1) + ")";
        return TLineKind::Broken;
    }
    if (!handler.isObject) {
        *why = "is not a JSON object";
        return TLineKind::Damaged;
    }
    // Asked before the problems are looked at: other events may use the same member names for
    // other values, and must not be reported as damaged.
    if (!handler.isResult)
        return TLineKind::OtherEvent;
    if (!handler.problem.empty()) {
        *why = handler.problem;
        return TLineKind::Damaged;
    }
    // Reached when the member is missing altogether; a time that is null or a number has already
    // been noted as a problem.
    if (values->StateOf(TRecordText::Time) != TRecordValues::Given) {
        *why = "has no time";
        return TLineKind::Damaged;
    }
    if (values->StateOf(TRecordText::Result) != TRecordValues::Given) {
        *why = "has no result";
        return TLineKind::Damaged;
    }
    // Compared only when both are given, as -1 stands for a number the record does not have. 5 of
    // 4 blocks is refused, 4 of 4 is not.
    if (values->BlocksWritten >= 0 && values->BlocksTotal >= 0 && values->BlocksWritten > values->BlocksTotal) {
        *why = "blocks_written is more than blocks_total";
        return TLineKind::Damaged;
    }
    return TLineKind::Record;
}

// Takes only the form with lower-case digits, because RecordIdText writes that form; a number in
// capitals is refused and so keeps its own spelling as a text. On false some of the bytes may
// already be written, so they count only after true.
bool ParseRecordId(std::string_view text, std::array<quint8, 16>* bytes)
{
    if (text.size() != 36)
        return false;
    size_t at = 0;
    for (size_t i = 0; i < 36; ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
            continue;
        }
        // Two digits make a byte, the higher half first: for a3 the first step sets a0 and the
        // second adds 3. The first step overwrites the byte, so its old content does not matter.
        int nibble;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else
            return false;
        (*bytes)[at / 2] = quint8(at % 2 == 0 ? nibble << 4 : ((*bytes)[at / 2] | nibble));
        ++at;
    }
    return true;
}

std::string RecordIdText(const std::array<quint8, 16>& bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        // A dash before bytes 4, 6, 8 and 10 lands at the text positions 8, 13, 18 and 23, where
        // ParseRecordId expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 15];
    }
    return text;
}
