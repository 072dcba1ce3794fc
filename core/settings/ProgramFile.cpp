/*
 * Derives the settings path from the program file's path, which a process-wide override replaces
 * while it is not empty.
 */
#include "core/settings/ProgramFile.h"
#include <QCoreApplication>
#include <QDir>

static QString& Override()
{
    static QString path;
    return path;
}

void SetProgramFilePathOverride(const QString& path)
{
    Override() = path;
}

QString ProgramFilePath()
{
    return Override().isEmpty() ? QCoreApplication::applicationFilePath() : Override();
}

QString ExeDirectory()
{
    const QString path = QDir::toNativeSeparators(ProgramFilePath());
    const int cut = path.lastIndexOf(QDir::separator());
    // The cut keeps the separator, so a file name can be appended directly.
    return cut < 0 ? QString() : path.left(cut + 1);
}

QString SettingsPath()
{
    return ExeDirectory() + QStringLiteral("RADIO.INI");
}
