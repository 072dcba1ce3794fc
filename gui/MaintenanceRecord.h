// The shop's maintenance record of chosen updates, to print and file: per radio its serial
// number, the firmware before and after with the checksum of what was written, when (with the time
// zone), how it ended, who did it and for which work order, and a line for a signature. It states
// only what the record says, each record whole on its page, two at most to a page.
#pragma once
#include "core/history/HistoryStore.h"
#include <QDateTime>
#include <QPageLayout>
#include <QString>
#include <functional>
#include <vector>

class QPagedPaintDevice;

// The sheet's head: the shop, when it was printed, how many records follow.
QString MaintenanceRecordHeadHtml(const QString& shop, const QDateTime& printed, int records);
// One record's block.
QString MaintenanceRecordEntryHtml(const THistoryStore& store, int record);

// Told after each record drawn, with the count so far; false stops the print.
using TPrintProgress = std::function<bool(int done)>;

enum class TPrintOutcome { Printed, Cancelled, Failed };

// Lays the head and the records out on the device's pages, one record after another (a document
// of thousands of pages laid out at once runs past what a printer's coordinates can hold).
TPrintOutcome PrintMaintenanceRecord(const THistoryStore& store, const std::vector<int>& records, const QString& shop,
                                     const QDateTime& printed, QPagedPaintDevice* device, const TPrintProgress& progress,
                                     QString* why);

// The same as a PDF file, whole or not at all: a file that was there stays as it was when the new
// one is cancelled or cannot be made.
TPrintOutcome SaveMaintenanceRecordPdf(const THistoryStore& store, const std::vector<int>& records, const QString& shop,
                                       const QDateTime& printed, const QString& file, const TPrintProgress& progress,
                                       QString* why, const QPageLayout& layout = QPageLayout());
