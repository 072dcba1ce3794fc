/*
 * Presents a history store as a flat table without copying its records. The model holds a list of
 * indexes into store->Records, so a table row is first turned into a record index, and the cell's
 * text is then made from that record. SetRows replaces the list and AppendRows extends it while
 * the history is being read. Indexes are used unchecked, so whoever clears the store must also
 * empty the rows.
 */
#include "gui/HistoryModel.h"
#include "core/history/ShownText.h"
#include <QDateTime>

void THistoryModel::SetRows(std::vector<int> records)
{
    // The reset makes views drop what they know of the old rows, the selection included.
    beginResetModel();
    rows = std::move(records);
    endResetModel();
}

void THistoryModel::AppendRows(const std::vector<int>& records)
{
    // With nothing to add, the range announced below would end before it begins.
    if (records.empty())
        return;
    // Qt wants the first and last new row, both inclusive, before the list changes: 3 records
    // added to 10 rows are rows 10 to 12.
    beginInsertRows(QModelIndex(), int(rows.size()), int(rows.size() + records.size()) - 1);
    rows.insert(rows.end(), records.begin(), records.end());
    endInsertRows();
}

int THistoryModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(rows.size());
}

int THistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Takes an index into the store, not a row, so it gives the same text whatever the filter shows at
// the time.
QString THistoryModel::RecordCell(int record, int column) const
{
    using T = TRecordText;
    const THistoryRecord& r = store->Records[size_t(record)];
    const auto text = [&](T t) { return store->Text(r, t); };
    // A negative entry marks a text that the record does not have.
    const auto known = [&](T t) { return r[t] >= 0 ? text(t) : QStringLiteral("unknown"); };
    const auto number = [](int n) { return n < 0 ? QString() : QString::number(n); };
    switch (column) {
    case Time:
        // Recorded in UTC; shown in the PC's own time.
        return QDateTime::fromMSecsSinceEpoch(r.TimeMs, Qt::UTC).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case Serial:
        return text(T::Serial);
    case Port:
        return text(T::Port);
    case Application:
        return known(T::Application);
    case Versions:
        return known(T::Installed) + QStringLiteral(" -> ") + text(T::Carried);
    case Outcome:
        return text(T::Result);
    case Checked: // what the radio said after the write; records from before the check have nothing
        return text(T::ReadBack);
    case Blocks:
        // Blank only when both counts are missing; with one missing its side stays empty, so -1
        // and 20 give "/20".
        return r.BlocksWritten < 0 && r.BlocksTotal < 0 ? QString() : number(r.BlocksWritten) + QLatin1Char('/') + number(r.BlocksTotal);
    case Seconds:
        return r.Seconds < 0 ? QString() : QString::number(r.Seconds, 'f', 1);
    case Technician:
        return text(T::Technician);
    case WorkOrder:
        return text(T::WorkOrder);
    case Program:
        return text(T::Source);
    default:
        return QString();
    }
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const
{
    // The column is not checked here: an unknown one gets an empty text from RecordCell.
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return ShownText(Cell(index.row(), index.column()));
    case Qt::ToolTipRole: {
        // The record's detail: why it ended so, where, and with what.
        using T = TRecordText;
        const THistoryRecord& r = store->Records[size_t(rows[size_t(index.row())])];
        const QString reason = store->Text(r, T::Reason);
        // Time, port and device always come first, then the reason, or the plain result where no
        // reason was recorded; the later lines appear only when there is something to tell.
        QStringList lines{store->Text(r, T::Time),
                          QStringLiteral("%1 (%2)").arg(store->Text(r, T::Port), store->Text(r, T::Device)),
                          reason.isEmpty() ? store->Text(r, T::Result) : reason};
        const QString sha = store->Text(r, T::CarriedSha256);
        if (!sha.isEmpty())
            lines << QStringLiteral("carried SHA-256 ") + sha;
        const QString after = store->Text(r, T::After);
        if (!after.isEmpty())
            lines << QStringLiteral("the radio reported %1 after the write").arg(after);
        const QString id = store->Text(r, T::Id);
        lines << (id.isEmpty() ? QStringLiteral("no record number (written before records had one)") : QStringLiteral("record ") + id);
        // Done line by line before joining, so the line breaks that join puts in do not pass
        // through ShownText.
        for (QString& line : lines)
            line = ShownText(line);
        return lines.join(QLatin1Char('\n'));
    }
    case Qt::TextAlignmentRole:
        if (index.column() == Blocks || index.column() == Seconds)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // In the order of the Column enum. A column added there without a title here would leave a
    // null entry at the end.
    static const char* const titles[ColumnCount] = {"Time",    "Serial", "Port",       "Application", "Installed -> carried", "Outcome",
                                                    "Checked", "Blocks",  "Seconds", "Technician", "Work order",  "Program"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section]) : QVariant();
}
