// A small INI helper that edits one key in place and leaves every other byte of the file alone.
#pragma once
#include <QString>
#include <QStringList>
#include <stdexcept>

class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decimal, or hexadecimal with 0x or $; anything else, or a missing file, section or key,
// gives the default. Section and key names match regardless of case.
int IniReadInteger(const QString& path, const QString& section, const QString& key, int defaultValue);
// The same reading of one value's text; false when it is no such integer.
bool IniParseInteger(const QString& text, int* value);
QString IniReadString(const QString& path, const QString& section, const QString& key,
                      const QString& defaultValue = QString());
// The keys of a section in file order, each once (the first spelling); none when it is missing.
QStringList IniReadKeys(const QString& path, const QString& section);

// Rewrites the key's line, or adds the key or the section. Throws EIniFileException
// "Unable to write to <path>" when the file cannot be written.
void IniWriteInteger(const QString& path, const QString& section, const QString& key, int value);
// The same for a text value, written as it stands.
void IniWriteString(const QString& path, const QString& section, const QString& key, const QString& value);

// The same on a file's bytes already read: one read for several values, and no file at all for
// the fuzzer.
int IniIntegerIn(const QByteArray& ini, const QString& section, const QString& key, int defaultValue);
QString IniStringIn(const QByteArray& ini, const QString& section, const QString& key, const QString& defaultValue = QString());
QStringList IniKeysIn(const QByteArray& ini, const QString& section);
// The bytes with the key's line rewritten, or the key or the section added.
QByteArray IniWithValue(const QByteArray& ini, const QString& section, const QString& key, const QString& value);
// The whole file; none when it cannot be read (a FIFO in its place is never opened).
QByteArray IniFileBytes(const QString& path);
