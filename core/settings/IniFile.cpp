/*
 * Reads and changes INI settings while leaving the rest of the file byte for byte as it was. Text
 * is split into lines that keep their own endings; the readers look through one section's body,
 * and IniWithValue edits the list and joins it again. The functions that take a path load the
 * bytes and pass them to their counterparts that work on bytes alone. Reading falls back to the
 * default on failure, whereas writing throws EIniFileException.
 */
#include "core/settings/IniFile.h"
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QList>
#include <limits>
#ifndef Q_OS_WIN
#include "core/settings/RegularFile.h"
#include <unistd.h>
#endif

namespace {

struct Line {
    QByteArray text;   // without its ending
    QByteArray ending; // "\r\n", "\n" or empty on a last line without one
};

// Notepad's "UTF-8 with BOM": the mark is kept as it is, but is no part of the first line.
const QByteArray ByteOrderMark("\xEF\xBB\xBF");

QByteArray WithoutMark(const QByteArray& bytes)
{
    return bytes.startsWith(ByteOrderMark) ? bytes.mid(ByteOrderMark.size()) : bytes;
}

// Joining each text and ending again gives back the same bytes. "a\r\nb" becomes "a" with "\r\n"
// and "b" with no ending; empty input gives no lines.
QList<Line> SplitLines(const QByteArray& bytes)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', start);
        if (nl < 0) {
            lines.append({bytes.mid(start), QByteArray()});
            break;
        }
        qsizetype end = nl;
        if (end > start && bytes[end - 1] == '\r')
            --end;
        lines.append({bytes.mid(start, end - start), bytes.mid(end, nl + 1 - end)});
        start = nl + 1;
    }
    return lines;
}

// Whatever follows the first closing bracket is ignored, so "[ Radio ] ; note" names the section
// "Radio". *name is set only on success.
bool IsSectionHeader(const QByteArray& text, QByteArray* name)
{
    const QByteArray t = text.trimmed();
    if (t.size() < 2 || t.front() != '[')
        return false;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return false;
    *name = t.mid(1, close - 1).trimmed();
    return true;
}

bool SameName(const QByteArray& a, const QString& b)
{
    return QString::fromLocal8Bit(a).compare(b, Qt::CaseInsensitive) == 0;
}

// Splits at the first equals sign, so a value may hold more of them: "a = b=c" gives the key "a"
// and the value "b=c". Blank lines, comments, section headers and lines without an equals sign are
// no keys.
bool KeyOf(const QByteArray& text, QByteArray* key, QByteArray* value)
{
    const QByteArray t = text.trimmed();
    if (t.isEmpty() || t.front() == ';' || t.front() == '#' || t.front() == '[')
        return false;
    const qsizetype eq = t.indexOf('=');
    if (eq < 0)
        return false;
    *key = t.left(eq).trimmed();
    *value = t.mid(eq + 1).trimmed();
    return true;
}

// Index range [first, end) of the section's body lines, or first = -1 when it is missing.
void FindSection(const QList<Line>& lines, const QString& section, qsizetype* first, qsizetype* end)
{
    *first = -1;
    *end = lines.size();
    QByteArray name;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!IsSectionHeader(lines[i].text, &name))
            continue;
        // Any header ends the section, even one with the same name, so of two sections named alike
        // only the first is ever read or changed.
        if (*first >= 0) {
            *end = i;
            return;
        }
        if (SameName(name, section))
            *first = i + 1;
    }
}

// The whole file; false when it cannot be read. Only a regular file is read, and opened without
// blocking: a FIFO in its place would otherwise hold the program at start-up for good.
bool ReadRegularFile(const QString& path, QByteArray* bytes)
{
    QFile file;
#ifdef Q_OS_WIN
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
#else
    const int fd = OpenRegularFileToRead(path);
    if (fd < 0)
        return false;
    // The file object takes over the descriptor only if this succeeds; after a failure it must be
    // closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
#endif
    *bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

// The section's body lines; none when there is no such section.
QList<Line> SectionBody(const QByteArray& ini, const QString& section)
{
    const QList<Line> lines = SplitLines(WithoutMark(ini));
    qsizetype first, end;
    FindSection(lines, section, &first, &end);
    return first < 0 ? QList<Line>() : lines.mid(first, end - first);
}

// The file's bytes; none when it cannot be read.
QByteArray FileBytes(const QString& path)
{
    QByteArray bytes;
    return ReadRegularFile(path, &bytes) ? bytes : QByteArray();
}

// The first line with the key wins, as it does in IniWithValue, so a value written there is the
// one read back.
bool ReadValue(const QByteArray& ini, const QString& section, const QString& key, QByteArray* value)
{
    QByteArray k, v;
    for (const Line& line : SectionBody(ini, section)) {
        if (KeyOf(line.text, &k, &v) && SameName(k, key)) {
            // One pair of quotes is taken off after trimming, which keeps spaces inside them: " x
            // " in quotes stays padded. A lone quote is too short to be a pair and stays.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                v = v.mid(1, v.size() - 2);
            *value = v;
            return true;
        }
    }
    return false;
}

QByteArray DefaultLineEnding()
{
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
}

} // namespace

QStringList IniReadKeys(const QString& path, const QString& section)
{
    return IniKeysIn(FileBytes(path), section);
}

QStringList IniKeysIn(const QByteArray& ini, const QString& section)
{
    QStringList keys;
    QByteArray k, v;
    for (const Line& line : SectionBody(ini, section)) {
        if (!KeyOf(line.text, &k, &v))
            continue;
        const QString key = QString::fromLocal8Bit(k);
        // Keys that differ only in case are listed once, in the spelling and at the place of the
        // first.
        if (!keys.contains(key, Qt::CaseInsensitive))
            keys << key;
    }
    return keys;
}

// Takes decimal, or hexadecimal after "$" or "0x", with an optional sign in front of the prefix.
// The whole text must be digits: "12a", "0x" and a bare sign are refused. *value is left alone on
// failure, which lets callers keep their default.
bool IniParseInteger(const QString& text, int* value)
{
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t.front() == QLatin1Char('-');
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith(QLatin1Char('$'))) {
        base = 16;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    }
    if (t.isEmpty())
        return false;
    qint64 magnitude = 0;
    for (const QChar c : t) {
        const int digit = c.isDigit() ? c.digitValue()
                        : (base == 16 && c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
                              ? c.toLower().unicode() - 'a' + 10
                              : -1;
        if (digit < 0 || digit >= base)
            return false;
        magnitude = magnitude * base + digit;
        // Checked at every digit, so the 64-bit sum cannot overflow however long the text is.
        if (magnitude > 0xFFFFFFFFll)
            return false;
    }
    // The sign is applied before the range check, so "-2147483648" passes while "2147483648" is
    // refused. In hexadecimal it comes before the wrap to 32 bits: "-$1" is -1.
    qint64 v = negative ? -magnitude : magnitude;
    if (base == 16) {
        // Hexadecimal covers all 32 bits: $FFFFFFFF is -1.
        v = static_cast<qint32>(static_cast<quint32>(v));
    } else if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max()) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

int IniReadInteger(const QString& path, const QString& section, const QString& key, int defaultValue)
{
    return IniIntegerIn(FileBytes(path), section, key, defaultValue);
}

int IniIntegerIn(const QByteArray& ini, const QString& section, const QString& key, int defaultValue)
{
    QByteArray text;
    int value = 0;
    if (ReadValue(ini, section, key, &text) && IniParseInteger(QString::fromLocal8Bit(text), &value))
        return value;
    return defaultValue;
}

QString IniReadString(const QString& path, const QString& section, const QString& key, const QString& defaultValue)
{
    return IniStringIn(FileBytes(path), section, key, defaultValue);
}

QString IniStringIn(const QByteArray& ini, const QString& section, const QString& key, const QString& defaultValue)
{
    QByteArray text;
    return ReadValue(ini, section, key, &text) ? QString::fromLocal8Bit(text) : defaultValue;
}

void IniWriteInteger(const QString& path, const QString& section, const QString& key, int value)
{
    IniWriteString(path, section, key, QString::number(value));
}

void IniWriteString(const QString& path, const QString& section, const QString& key, const QString& value)
{
    const std::string failure = "Unable to write to " + path.toStdString();
    QByteArray bytes;
    // A missing file starts out empty, but one that exists and cannot be read stops the write.
    // Going on with no bytes would replace all its settings with this single one.
    if (QFileInfo::exists(path) && !ReadRegularFile(path, &bytes))
        throw EIniFileException(failure);
    const QByteArray out = IniWithValue(bytes, section, key, value);
    // Written whole beside the old file, then put in its place: a failure on the way leaves the
    // old file as it was. In a folder we may not write, the file itself is rewritten instead.
    // Unbuffered: a buffered write that the disk cuts short is still reported as done.
    QSaveFile save(path);
    save.setDirectWriteFallback(true);
    // Nothing takes the old file's place until commit, so its result must be checked like that of
    // the write.
    if (!save.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || save.write(out) != out.size() || !save.commit())
        throw EIniFileException(failure);
}

// Works on bytes alone and touches no file. The key's line is replaced if the section has one,
// added to the section if not, and a missing section is appended at the end with the key in it.
QByteArray IniWithValue(const QByteArray& bytes, const QString& section, const QString& key, const QString& value)
{
    const bool marked = bytes.startsWith(ByteOrderMark);
    QList<Line> lines = SplitLines(WithoutMark(bytes));
    QByteArray eol = DefaultLineEnding();
    // New lines take the first ending found in the file, so a file from another system keeps its
    // style; the platform's own serves only when there is none.
    for (const Line& l : lines) {
        if (!l.ending.isEmpty()) {
            eol = l.ending;
            break;
        }
    }
    const QByteArray entry = key.toLocal8Bit() + '=' + value.toLocal8Bit();

    qsizetype first, end;
    FindSection(lines, section, &first, &end);
    bool done = false;
    if (first >= 0) {
        QByteArray k, v;
        for (qsizetype i = first; i < end && !done; ++i) {
            // Only the text is replaced: the line keeps its ending and its place, and later
            // duplicates of the key stay untouched.
            if (KeyOf(lines[i].text, &k, &v) && SameName(k, key)) {
                lines[i].text = entry;
                done = true;
            }
        }
        if (!done) {
            // Keeps the blank lines before the next section where they are. With "[A]", "X=1", a
            // blank line and "[B]", first is 1 and end is 3; the position moves back to 2 and the
            // entry lands right below "X=1".
            qsizetype at = end; // after the section's last line that is not blank
            while (at > first && lines[at - 1].text.trimmed().isEmpty())
                --at;
            // The line above may be the file's last and lack an ending; without this the new entry
            // would be glued to it. In an empty section that line is the header itself.
            if (at > 0 && lines[at - 1].ending.isEmpty())
                lines[at - 1].ending = eol;
            lines.insert(at, {entry, eol});
            done = true;
        }
    }
    if (!done) {
        if (!lines.isEmpty() && lines.back().ending.isEmpty())
            lines.back().ending = eol;
        lines.append({'[' + section.toLocal8Bit() + ']', eol});
        lines.append({entry, eol});
    }

    // The mark was taken off before splitting, so that a header on the first line is recognised,
    // and has to be put back here.
    QByteArray out = marked ? ByteOrderMark : QByteArray();
    for (const Line& l : lines)
        out += l.text + l.ending;
    return out;
}

QByteArray IniFileBytes(const QString& path)
{
    return FileBytes(path);
}
