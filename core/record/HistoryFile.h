// The window's history file: where it lies, and one record appended to it.
#pragma once
#include <QString>
#include <string>

// Where the window keeps its records: [Record] File= of RADIO.INI (relative to the program's
// folder), else "history.jsonl" in the user's data folder.
QString HistoryFilePath();

// Appends one line and syncs it, creating the file and its folder; false with the reason in *why.
bool AppendToHistory(const QString& path, const std::string& line, QString* why);
