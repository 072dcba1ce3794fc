// The records as a spreadsheet takes them: CSV with every field, and the cells of the table for
// the clipboard. A record's texts come from people (the port, the serial number) and from the
// radio, so neither may break a row or be run by a spreadsheet as a formula.
#pragma once
#include "core/history/HistoryStore.h"
#include <QByteArray>
#include <QString>
#include <vector>

// A text a spreadsheet shows as it is: one that begins with =, +, -, @, a tab or a carriage
// return gets a leading apostrophe.
QString FormulaSafe(const QString& text);
// For one tab-separated cell: the text as the table shows it (on one line, cut short), then
// FormulaSafe.
QString ClipboardCell(const QString& text);

// The records' every field as CSV (RFC 4180: a header line, CRLF, fields quoted where they need
// it), behind a UTF-8 byte order mark so that a spreadsheet on Windows reads accents right.
QByteArray HistoryCsv(const THistoryStore& store, const std::vector<int>& records);
// The same in parts: the mark and header line, then one line per record.
QByteArray HistoryCsvHead();
QByteArray HistoryCsvLine(const THistoryStore& store, int record);

// A number as the record holds it ("86.4", "0"); empty where the record does not say.
QString RecordNumber(double value);
