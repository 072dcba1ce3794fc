/*
 * Keeps a history file of one JSON object per line: chooses its path, appends records, reads
 * results back and exports them as CSV. ReadHistory loads the whole file and gives each likely
 * result line to TFlatObject, which hands every member to Fill as it is parsed; Fill stores it in
 * the entry, sharing repeated texts through TTexts. The entries are then put newest first. Damaged
 * lines are counted and passed over, so one bad line does not cost the rest.
 */
#include "core/record/History.h"
#include "core/record/RecordFile.h"
#include "core/settings/IniFile.h"
#include "core/settings/ProgramFile.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

QString HistoryFilePath()
{
    // A relative setting is taken from the program's folder, not the current directory, so the
    // file does not depend on where the program was started. A blank setting counts as none.
    const QString configured = IniReadString(SettingsPath(), QStringLiteral("Record"), QStringLiteral("File")).trimmed();
    if (!configured.isEmpty())
        return QDir::isAbsolutePath(configured) ? configured : QDir(ExeDirectory()).filePath(configured);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("history.jsonl"));
}

bool AppendToHistory(const QString& path, const std::string& line, QString* why)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("cannot make the folder %1").arg(folder);
        return false;
    }
    // Opened for each record: a rotated or moved file is simply found anew.
    TRecordFile file;
    QString reason;
    if (!file.Open(path, &reason)) {
        *why = QStringLiteral("cannot open %1: %2").arg(path, reason);
        return false;
    }
    // Success means both the append and the Sync went through. Sync is not tried after a failed
    // append, so it cannot come between that failure and LastError.
    if (!file.AppendLine(line) || !file.Sync()) {
        *why = QStringLiteral("cannot write to %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(file.LastError())));
        return false;
    }
    return true;
}

namespace {
// A reader of one flat JSON object (strings, numbers, true, false, null), as every record line is:
// several times faster than a general parser, which matters for a file of years of records.
class TFlatObject {
public:
    // Only pointers into the line are kept, so its bytes must outlive this object.
    explicit TFlatObject(QByteArrayView line) : p(line.data()), end(line.data() + line.size()) {}

    // Calls field(key, value) for each member; false when the line is not such an object.
    template <class Field>
    bool Read(Field&& field)
    {
        Space();
        if (!Take('{'))
            return false;
        Space();
        if (Take('}'))
            return AtEnd();
        // Members are handed over as they are parsed, so field may already have run when a later
        // error returns false: the caller must then drop what it gathered. A comma leads back to
        // String, so {"a":1,} is refused.
        for (;;) {
            QByteArray key;
            if (!String(&key))
                return false;
            Space();
            if (!Take(':'))
                return false;
            Space();
            TValue value;
            if (!Value(&value))
                return false;
            field(key, value);
            Space();
            if (Take('}'))
                return AtEnd();
            if (!Take(','))
                return false;
            Space();
        }
    }

    // Utf8 is filled only for Text and Value only for Number; a Boolean does not say whether it
    // was true or false.
    struct TValue {
        enum TKind { Text, Number, Null, Boolean } Kind = Null;
        QByteArray Utf8;
        double Value = 0;
    };

private:
    // Moves on only when the character matches, so after a failure another one can be tried at the
    // same place.
    bool Take(char c)
    {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    void Space()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
    }
    bool AtEnd()
    {
        Space();
        return p == end;
    }
    // Appends one code point as one to four bytes, for example 0x20AC as E2 82 AC. It does not
    // check for surrogates; String replaces those beforehand.
    static void Utf8(QByteArray* out, unsigned code)
    {
        if (code < 0x80) {
            *out += char(code);
        } else if (code < 0x800) {
            *out += char(0xC0 | (code >> 6));
            *out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += char(0xE0 | (code >> 12));
            *out += char(0x80 | ((code >> 6) & 0x3F));
            *out += char(0x80 | (code & 0x3F));
        } else {
            *out += char(0xF0 | (code >> 18));
            *out += char(0x80 | ((code >> 12) & 0x3F));
            *out += char(0x80 | ((code >> 6) & 0x3F));
            *out += char(0x80 | (code & 0x3F));
        }
    }
    // On a bad digit p is left at that digit, not where it began, so a caller that wants to carry
    // on must restore it.
    bool Hex4(unsigned* code)
    {
        if (end - p < 4)
            return false;
        *code = 0;
        for (int i = 0; i < 4; ++i, ++p) {
            const char c = *p;
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return false;
            *code = *code * 16 + unsigned(digit);
        }
        return true;
    }
    bool String(QByteArray* out)
    {
        if (!Take('"'))
            return false;
        // Plain characters are copied a run at a time; run marks the first one not yet copied and
        // must be reset after each escape.
        const char* run = p;
        for (;;) {
            // The unsigned cast keeps UTF-8 bytes above 0x7F, negative where char is signed, from
            // passing for control characters, which end the text as an error.
            while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
                ++p;
            out->append(run, p - run);
            if (p >= end || static_cast<unsigned char>(*p) < 0x20)
                return false;
            if (*p++ == '"')
                return true;
            if (p >= end)
                return false;
            const char e = *p++;
            switch (e) {
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            case '/': *out += '/'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                unsigned code;
                if (!Hex4(&code))
                    return false;
                if (code >= 0xD800 && code < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                    // If the second escape is no low half, p returns here and the loop reads that
                    // escape again by itself.
                    const char* back = p;
                    p += 2;
                    unsigned low;
                    if (Hex4(&low) && low >= 0xDC00 && low < 0xE000)
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    else
                        p = back;
                }
                // Half a pair alone has no valid UTF-8 form, so it becomes the replacement
                // character and the record is still read.
                Utf8(out, code >= 0xD800 && code < 0xE000 ? 0xFFFD : code);
                break;
            }
            default:
                return false;
            }
            run = p;
        }
    }
    bool Value(TValue* v)
    {
        if (p >= end)
            return false;
        if (*p == '"') {
            v->Kind = TValue::Text;
            return String(&v->Utf8);
        }
        // What follows the word is not checked here: in nullx the x makes Read fail when it looks
        // for a comma or brace.
        const auto word = [&](const char* w, std::size_t n) {
            if (std::size_t(end - p) >= n && std::memcmp(p, w, n) == 0) {
                p += n;
                return true;
            }
            return false;
        };
        if (word("null", 4)) {
            v->Kind = TValue::Null;
            return true;
        }
        if (word("true", 4) || word("false", 5)) {
            v->Kind = TValue::Boolean;
            return true;
        }
        const char* start = p;
        while (p < end && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '+' || *p == '.' || *p == 'e' || *p == 'E'))
            ++p;
        if (p == start)
            return false;
        bool ok = false;
        v->Kind = TValue::Number;
        v->Value = QByteArray(start, p - start).toDouble(&ok);
        return ok;
    }

    const char* p;
    const char* end;
};

// The same few texts come back in every record (the port, the versions, the checksum): each is
// kept once and shared.
class TTexts {
public:
    QString Shared(const QByteArray& utf8)
    {
        auto it = known.find(utf8);
        if (it == known.end()) {
            // Bounds the cache when a file holds many different texts. Strings already handed out
            // survive the clearing, as each QString holds its own reference to the data.
            if (known.size() > 4096)
                known.clear();
            it = known.insert(utf8, QString::fromUtf8(utf8));
        }
        return it.value();
    }

private:
    QHash<QByteArray, QString> known;
};

// Fills the entry's member from one field of the record; false for an event other than a result.
bool Fill(THistoryEntry* e, const QByteArray& key, const TFlatObject::TValue& v, TTexts& texts)
{
    using V = TFlatObject::TValue;
    // A member of an unexpected kind gives an empty text or 0 and does not make the record
    // damaged.
    const auto text = [&] { return v.Kind == V::Text ? texts.Shared(v.Utf8) : QString(); };
    const auto number = [&] { return v.Kind == V::Number ? v.Value : 0.0; };
    if (key == "event")
        return v.Kind == V::Text && v.Utf8 == "result";
    // Converted directly, not through texts, so that differing times do not fill the cache.
    if (key == "time")
        e->Time = v.Kind == V::Text ? QString::fromUtf8(v.Utf8) : QString();
    else if (key == "source")
        e->Source = text();
    else if (key == "port")
        e->Port = text();
    else if (key == "device")
        e->Device = text();
    else if (key == "radio")
        e->Radio = int(number());
    else if (key == "status")
        e->Status = int(number());
    else if (key == "result")
        e->Result = text();
    else if (key == "reason")
        e->Reason = v.Kind == V::Text ? QString::fromUtf8(v.Utf8) : QString();
    else if (key == "application") {
        // Tells a null from an empty text: both leave Application empty, but only the text sets
        // the flag.
        e->ApplicationKnown = v.Kind == V::Text;
        e->Application = text();
    } else if (key == "installed") {
        e->InstalledKnown = v.Kind == V::Text;
        e->Installed = text();
    } else if (key == "carried")
        e->Carried = text();
    else if (key == "carried_sha256")
        e->CarriedSha256 = text();
    else if (key == "blocks_written")
        e->BlocksWritten = int(number());
    else if (key == "blocks_total")
        e->BlocksTotal = int(number());
    else if (key == "seconds")
        e->Seconds = number();
    // Unknown keys are ignored, so a record with additional members still counts.
    return true;
}
} // namespace

THistory ReadHistory(const QString& path)
{
    THistory history;
    QFile file(path);
    // A file that does not exist is an empty history, not an error.
    if (!file.exists())
        return history;
    const QString notAFile = NotAFileReason(path, false);
    if (!notAFile.isEmpty()) {
        history.Error = path + QLatin1Char(' ') + notAFile;
        return history;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        history.Error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return history;
    }
    // Each line below is a view into these bytes, so they must stay unchanged until the loop ends.
    const QByteArray bytes = file.readAll();
    static const QByteArray resultEvent("\"event\":\"result\"");
    TTexts texts;
    // A guess of 512 bytes a line, which only sets capacity: 1 MiB reserves 2048 entries, and more
    // still fit.
    history.Entries.reserve(std::size_t(bytes.size() / 512));
    qsizetype start = 0;
    while (start < bytes.size()) {
        // A last line without a newline is read too; start then passes the size and ends the loop.
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArrayView line(bytes.constData() + start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        // Only results are read whole; any line that is not one object at all is damage.
        if (!line.startsWith('{') || !line.endsWith('}')) {
            ++history.Damaged;
            continue;
        }
        // A cheap byte search spares other events the parsing. It needs this exact spelling: with
        // a blank after the colon the line would be skipped, uncounted.
        if (line.indexOf(resultEvent) < 0)
            continue;
        THistoryEntry e;
        bool result = true;
        // Fill stands left of && so that it runs for every member, even once result is false.
        if (!TFlatObject(line).Read([&](const QByteArray& key, const TFlatObject::TValue& v) { result = Fill(&e, key, v, texts) && result; })) {
            ++history.Damaged;
            continue;
        }
        if (result)
            history.Entries.push_back(std::move(e));
    }
    // Newest first; records of one moment keep the file's order, the later line first. Sorted as
    // positions, not as records: a file is mostly in time order already.
    std::vector<int> order(history.Entries.size());
    // Three entries start as 2, 1, 0, which already puts the later line first among equal times.
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(order.size() - 1 - i);
    // Times are compared as text, so the order relies on records writing them in one form that
    // sorts by date.
    const auto newer = [&](int a, int b) { return history.Entries[size_t(a)].Time > history.Entries[size_t(b)].Time; };
    // The sort must be stable, or entries of equal time would lose the reversed order set above.
    if (!std::is_sorted(order.begin(), order.end(), newer))
        std::stable_sort(order.begin(), order.end(), newer);
    std::vector<THistoryEntry> sorted;
    sorted.reserve(order.size());
    // Moving empties the old entries, whose Time the comparison reads, so this must come after
    // sorting.
    for (int i : order)
        sorted.push_back(std::move(history.Entries[size_t(i)]));
    history.Entries = std::move(sorted);
    return history;
}

namespace {
// Quotes a field only where needed, doubling inner quotes: a "b", c becomes "a ""b"", c". Blanks
// at either end also call for quotes, so that a reader does not trim them.
QByteArray CsvField(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.contains(',') || utf8.contains('"') || utf8.contains('\n') || utf8.contains('\r') ||
        (!utf8.isEmpty() && (utf8.front() == ' ' || utf8.back() == ' ')))
        utf8 = '"' + utf8.replace("\"", "\"\"") + '"';
    return utf8;
}
} // namespace

QByteArray HistoryCsv(const std::vector<const THistoryEntry*>& entries)
{
    // The column order must match the fields list below. The Known flags have no column, so an
    // unknown version and an empty one look alike here.
    QByteArray csv("time,source,port,device,radio,result,status,reason,application,installed,carried,carried_sha256,"
                   "blocks_written,blocks_total,seconds\r\n");
    // Rows follow the caller's order, and each pointer must be valid, as none is checked.
    for (const THistoryEntry* e : entries) {
        const QStringList fields{e->Time,
                                 e->Source,
                                 e->Port,
                                 e->Device,
                                 QString::number(e->Radio),
                                 e->Result,
                                 QString::number(e->Status),
                                 e->Reason,
                                 e->Application,
                                 e->Installed,
                                 e->Carried,
                                 e->CarriedSha256,
                                 QString::number(e->BlocksWritten),
                                 QString::number(e->BlocksTotal),
                                 QString::number(e->Seconds, 'f', 1)};
        QByteArrayList row;
        for (const QString& f : fields)
            row << CsvField(f);
        csv += row.join(',') + "\r\n";
    }
    return csv;
}
