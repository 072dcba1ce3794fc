// Any RADIO.INI a person or an editor may leave: reading it never fails, and a key written into
// it reads back as written while every other section's keys and values stay.
#include "core/settings/IniFile.h"
#include "core/settings/RecordSettings.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray ini(reinterpret_cast<const char*>(data), qsizetype(size));
    IniIntegerIn(ini, QStringLiteral("Setup"), QStringLiteral("CommsPort"), 0);
    const QStringList ports = IniKeysIn(ini, QStringLiteral("Ports"));
    QStringList mapped;
    for (const QString& key : ports)
        mapped << IniStringIn(ini, QStringLiteral("Ports"), key);
    const TRecordSettings before = RecordSettingsIn(ini);

    const QByteArray written = IniWithValue(ini, QStringLiteral("Setup"), QStringLiteral("CommsPort"), QStringLiteral("7"));
    if (IniIntegerIn(written, QStringLiteral("Setup"), QStringLiteral("CommsPort"), -1) != 7)
        std::abort();
    if (IniKeysIn(written, QStringLiteral("Ports")) != ports)
        std::abort();
    for (qsizetype i = 0; i < ports.size(); ++i)
        if (IniStringIn(written, QStringLiteral("Ports"), ports[i]) != mapped[i])
            std::abort();
    const TRecordSettings after = RecordSettingsIn(written);
    if (after.File != before.File || after.Shop != before.Shop || after.RequireSerial != before.RequireSerial)
        std::abort();
    return 0;
}
