// The shop's record read back: every update and identification, newest first, from the window
// and from tavro-flash where they share the file; read off the window's thread, narrowed by a
// filter, exported as CSV or copied.
#pragma once
#include "core/history/HistoryStore.h"
#include "gui/HistoryModel.h"
#include "gui/MaintenanceRecord.h"
#include <QDialog>
#include <QElapsedTimer>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;
class THistoryLoader;

class THistoryWindow : public QDialog {
    Q_OBJECT
public:
    explicit THistoryWindow(QWidget* parent = nullptr);
    ~THistoryWindow() override;

    QLabel* summaryLabel;
    QLineEdit* filterEdit;
    QProgressBar* loadProgress;
    QPushButton* cancelButton;
    QTableView* table;
    QPushButton* exportButton;
    QPushButton* copyButton;
    QPushButton* printButton;
    QPushButton* damagedButton;
    QPushButton* closeButton;
    THistoryModel* model;

    // Reads the file anew, off the window's thread: rows show as they come, newest first once all
    // are read.
    void Load(const QString& path);
    bool Loading() const;
    const THistoryStore& Store() const { return store; }

    // Export, Copy and Print take the selected rows, or all rows shown when none is selected; each
    // waits until the whole file is read, and runs in slices with a progress dialog and Cancel.
    // The chosen rows as CSV into the file, whole or not at all; false with the reason (empty
    // when cancelled).
    bool ExportCsv(const QString& file, QString* why);
    // The chosen rows, tab-separated as the table shows them, one line each; empty when cancelled.
    QString SelectedText();
    // The chosen records as the shop's maintenance record, saved as a PDF file, whole or not at
    // all; false with the reason (empty when cancelled).
    bool SavePdf(const QString& file, QString* why);
    // The damaged lines that were skipped, with their line numbers and what is wrong with each.
    QString DamagedText() const;

    void onExport();
    void onCopy();
    void onPrint();
    void onDamaged();
    void onFilter();

private:
    void onBatch(const std::shared_ptr<THistoryBatch>& batch);
    void showNewRows();
    void updateSummary();
    std::vector<int> selectedRecords() const;
    std::vector<int> chosenRows() const;
    TSheetShop shop() const;
    // Asks where, saves the maintenance record there as a PDF and opens it in the system's viewer.
    void saveAndOpenPdf();
    // Export, Copy and Print one at a time, and only once the whole file is read; false with the reason.
    bool startWork(QString* why);
    bool working = false; // an export, a copy or a print is under way

    THistoryStore store;
    int shownRecords = 0;      // records the table has taken (those the filter let through)
    QElapsedTimer shownSince;  // since the table last took new rows while reading
    QTimer* rowsTimer;         // shows the rows read meanwhile when no piece follows soon
    THistoryLoader* loader;
    QString path;
};
