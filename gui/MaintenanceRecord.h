// The shop's maintenance record of chosen updates, to print and file: per radio its serial
// number, the firmware before and after with the checksum of what was written, when (with the time
// zone), how it ended, who did it and for which work order, and a line for a signature.
#pragma once
#include "core/record/HistoryStore.h"
#include <QDateTime>
#include <QString>
#include <vector>

class QPagedPaintDevice;

// The record as a document (HTML that Qt's text document lays out on pages).
QString MaintenanceRecordHtml(const THistoryStore& store, const std::vector<int>& records, const QString& shop,
                              const QDateTime& printed);

// Lays the document out on the device's pages (a printer, or a PDF file).
void PrintMaintenanceRecord(const QString& html, QPagedPaintDevice* device);

// Saves the document as a PDF file; false with the reason.
bool SaveMaintenanceRecordPdf(const QString& html, const QString& file, QString* why);
