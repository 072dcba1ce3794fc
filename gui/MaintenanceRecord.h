// The shop's maintenance record of chosen updates, to print, sign and file: per radio its record
// number and serial number, a description of the work (the software load, from and to which
// version, the image's checksum, the blocks acknowledged, what the check after the write found), the
// version after as the radio reported it, when (with the time zone), how it ended, and two blocks
// to sign: the technician who did the work, and the person who approves the return to service.
// It states only what the record says, each record whole on its page, two at most to a page; the
// approval is never stated, only left for a person to sign.
#pragma once
#include "core/history/HistoryStore.h"
#include <QDateTime>
#include <QPageLayout>
#include <QString>
#include <functional>
#include <vector>

class QPagedPaintDevice;

// The shop, as RADIO.INI's [Record] names it.
struct TSheetShop {
    QString Name;
    QString Approval; // its approval or certificate number
};

// The sheet's head: the shop, when it was printed, how many records follow.
QString MaintenanceRecordHeadHtml(const TSheetShop& shop, const QDateTime& printed, int records);
// One record's block.
QString MaintenanceRecordEntryHtml(const THistoryStore& store, int record);

// Told after each record drawn, with the count so far; false stops the print.
using TPrintProgress = std::function<bool(int done)>;

enum class TPrintOutcome { Printed, Cancelled, Failed };

// Lays the head and the records out on the device's pages, one record after another (a document
// of thousands of pages laid out at once runs past what a printer's coordinates can hold).
TPrintOutcome PrintMaintenanceRecord(const THistoryStore& store, const std::vector<int>& records, const TSheetShop& shop,
                                     const QDateTime& printed, QPagedPaintDevice* device, const TPrintProgress& progress,
                                     QString* why);

// The same as a PDF file, whole or not at all: a file that was there stays as it was when the new
// one is cancelled or cannot be made.
TPrintOutcome SaveMaintenanceRecordPdf(const THistoryStore& store, const std::vector<int>& records, const TSheetShop& shop,
                                       const QDateTime& printed, const QString& file, const TPrintProgress& progress,
                                       QString* why, const QPageLayout& layout = QPageLayout());
