// The shop's record read back: every update and identification, newest first, from the window
// and from tavro-flash where they share the file; exported as CSV or copied.
#pragma once
#include "core/record/History.h"
#include <QAbstractTableModel>
#include <QDialog>

class QLabel;
class QPushButton;
class QTableView;

class THistoryModel : public QAbstractTableModel {
public:
    enum Column { Time, Port, Application, Versions, Outcome, Blocks, Seconds, Program, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    void SetHistory(THistory history);
    const THistory& History() const { return history; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The text of one cell as the table shows it.
    QString Cell(int row, int column) const;

private:
    THistory history;
};

class THistoryWindow : public QDialog {
    Q_OBJECT
public:
    explicit THistoryWindow(QWidget* parent = nullptr);

    QLabel* summaryLabel;
    QTableView* table;
    QPushButton* exportButton;
    QPushButton* copyButton;
    QPushButton* closeButton;
    THistoryModel* model;

    // Reads the file anew.
    void Load(const QString& path);
    // The selected rows as CSV (all rows when none is selected) into the file; false with the reason.
    bool ExportCsv(const QString& file, QString* why) const;
    // The selected rows, tab-separated as the table shows them, one line each.
    QString SelectedText() const;

    void onExport();
    void onCopy();

private:
    std::vector<const THistoryEntry*> SelectedEntries() const;
    QString path;
};
