// The History window's table over the records it holds: one row per record that the filter lets
// through, its cells made only when the view asks for them.
#pragma once
#include "core/history/HistoryStore.h"
#include <QAbstractTableModel>
#include <vector>

class THistoryModel : public QAbstractTableModel {
public:
    enum Column { Time, Serial, Port, Application, Versions, Outcome, Checked, Blocks, Seconds, Technician, WorkOrder, Program, ColumnCount };
    THistoryModel(const THistoryStore* store, QObject* parent) : QAbstractTableModel(parent), store(store) {}

    void SetRows(std::vector<int> records);
    void AppendRows(const std::vector<int>& records);
    // The record that a row shows.
    int Record(int row) const { return rows[size_t(row)]; }
    const std::vector<int>& Records() const { return rows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The whole text of one cell (cells show it as ShownText does).
    QString Cell(int row, int column) const { return RecordCell(rows[size_t(row)], column); }
    // The same for a record, wherever it is shown.
    QString RecordCell(int record, int column) const;

private:
    const THistoryStore* store;
    std::vector<int> rows;
};
