// The shop's own settings of the record in RADIO.INI's [Record] section, read strictly: a value
// that cannot be read as written is said to the person, never taken silently as off. Comments go
// on lines of their own; a comment put behind a value (" ; ...") is no part of it.
#pragma once
#include <QString>
#include <QStringList>

struct TRecordSettings {
    QString File;               // as written: empty for the user's data folder
    QString Shop;
    QString ShopApproval;       // the shop's approval or certificate number, printed beside its name
    bool RequireSerial = false;
    QStringList Problems;       // one sentence for each value that was not read as it stands
};

TRecordSettings ReadRecordSettings(const QString& iniPath);
// The same from the file's bytes.
TRecordSettings RecordSettingsIn(const QByteArray& ini);
// The same, from RADIO.INI beside the program.
TRecordSettings ReadRecordSettings();
