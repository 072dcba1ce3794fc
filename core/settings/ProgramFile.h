// Where the running program's file lies. Tests redirect it here, and only here.
#pragma once
#include <QString>

QString ProgramFilePath();
// The directory of the program file, ending in the platform's separator. Never cut short.
QString ExeDirectory();
// ExeDirectory followed by "RADIO.INI".
QString SettingsPath();

// Makes ProgramFilePath return the given path; an empty path restores the real one.
void SetProgramFilePathOverride(const QString& path);
