#include "core/settings/RecordSettings.h"
#include "core/settings/IniFile.h"
#include "core/settings/ProgramFile.h"

namespace {
// The value without a comment behind it: from a ';' that follows a space or tab. A '#' stays: a
// shop may be "Hangar #2".
QString WithoutComment(const QString& value, const QString& key, QStringList* problems)
{
    for (qsizetype i = 1; i < value.size(); ++i) {
        if (value[i] == u';' && (value[i - 1] == u' ' || value[i - 1] == u'\t')) {
            const QString kept = value.left(i).trimmed();
            *problems << QStringLiteral("RADIO.INI: [Record] %1= holds a comment behind its value (\"%2\"): it is taken as \"%3\". "
                                        "Put comments on lines of their own.")
                             .arg(key, value.mid(i).left(40), kept);
            return kept;
        }
    }
    return value;
}
} // namespace

TRecordSettings ReadRecordSettings(const QString& iniPath)
{
    return RecordSettingsIn(IniFileBytes(iniPath));
}

TRecordSettings RecordSettingsIn(const QByteArray& ini)
{
    TRecordSettings s;
    const QString section = QStringLiteral("Record");
    const auto read = [&](const char* key) {
        const QString k = QString::fromLatin1(key);
        return WithoutComment(IniStringIn(ini, section, k).trimmed(), k, &s.Problems);
    };
    s.File = read("File");
    s.Shop = read("Shop");
    s.ShopApproval = read("ShopApproval");
    const QString require = read("RequireSerial");
    int value = 0;
    if (require.isEmpty()) {
        s.RequireSerial = false;
    } else if (IniParseInteger(require, &value)) {
        s.RequireSerial = value != 0;
    } else {
        // A word says what was meant; anything else was written to ask for something, and the safe
        // reading of that is to require the number.
        static const QStringList off{QStringLiteral("no"), QStringLiteral("false"), QStringLiteral("off")};
        s.RequireSerial = !off.contains(require, Qt::CaseInsensitive);
        s.Problems << QStringLiteral("RADIO.INI: [Record] RequireSerial=%1 is not a number: 1 asks for the serial number, 0 does "
                                     "not. It is taken as %2 until it is mended.")
                          .arg(require.left(40))
                          .arg(s.RequireSerial ? 1 : 0);
    }
    return s;
}

TRecordSettings ReadRecordSettings()
{
    return ReadRecordSettings(SettingsPath());
}
