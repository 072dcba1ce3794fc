/*
 * Finds where the history lies and appends one line to it through a TRecordFile that lives only
 * for that call, so no handle stays open between records.
 */
#include "core/record/HistoryFile.h"
#include "core/record/RecordFile.h"
#include "core/settings/RecordSettings.h"
#include "core/settings/ProgramFile.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString HistoryFilePath()
{
    const QString configured = ReadRecordSettings().File;
    // A relative path is joined to the program's folder, so it doesn't depend on the working
    // directory the program was started from.
    if (!configured.isEmpty())
        return QDir::isAbsolutePath(configured) ? configured : QDir(ExeDirectory()).filePath(configured);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("history.jsonl"));
}

bool AppendToHistory(const QString& path, const std::string& line, QString* why)
{
    // Made before the open, which creates a missing file but not its folder; mkpath also succeeds
    // when the folder is already there.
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
    // A failed sync returns false too, though the line may already be in the file: appending it
    // again can store it twice.
    if (!file.AppendLine(line, true)) {
        *why = QStringLiteral("cannot write to %1: %2").arg(path, file.ErrorText());
        return false;
    }
    return true;
}
