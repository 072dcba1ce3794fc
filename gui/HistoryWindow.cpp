#include "gui/HistoryWindow.h"
#include "gui/TavroApplication.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QVBoxLayout>
#include <set>

void THistoryModel::SetHistory(THistory h)
{
    beginResetModel();
    history = std::move(h);
    endResetModel();
}

int THistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(history.Entries.size());
}

int THistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString THistoryModel::Cell(int row, int column) const
{
    const THistoryEntry& e = history.Entries[size_t(row)];
    const auto known = [](bool isKnown, const QString& text) { return isKnown ? text : QStringLiteral("unknown"); };
    switch (column) {
    case Time: {
        // Recorded in UTC; shown in the PC's own time.
        const QDateTime t = QDateTime::fromString(e.Time, Qt::ISODateWithMs);
        return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : e.Time;
    }
    case Port:
        return e.Port;
    case Application:
        return known(e.ApplicationKnown, e.Application);
    case Versions:
        return known(e.InstalledKnown, e.Installed) + QStringLiteral(" -> ") + e.Carried;
    case Outcome:
        return e.Result;
    case Blocks:
        return QStringLiteral("%1/%2").arg(e.BlocksWritten).arg(e.BlocksTotal);
    case Seconds:
        return QString::number(e.Seconds, 'f', 1);
    case Program:
        return e.Source;
    default:
        return QString();
    }
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const THistoryEntry& e = history.Entries[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return Cell(index.row(), index.column());
    case Qt::ToolTipRole:
        // The whole record's detail: why it ended so, and where.
        return QStringLiteral("%1\n%2 (%3)\n%4%5")
            .arg(e.Time, e.Port, e.Device, e.Reason.isEmpty() ? e.Result : e.Reason,
                 e.CarriedSha256.isEmpty() ? QString() : QStringLiteral("\ncarried SHA-256 ") + e.CarriedSha256);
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
    static const char* const titles[ColumnCount] = {"Time", "Port", "Application", "Installed -> carried", "Outcome",
                                                    "Blocks", "Seconds", "Program"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section]) : QVariant();
}

THistoryWindow::THistoryWindow(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Update history"));
    setFont(WindowFont());
    resize(760, 420);

    summaryLabel = new QLabel(this);
    summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    model = new THistoryModel(this);
    table = new QTableView(this);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    // Fixed row heights: a table of 100,000 records opens without measuring each row.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    const int widths[THistoryModel::ColumnCount] = {130, 60, 80, 140, 90, 60, 60, 80};
    for (int c = 0; c < THistoryModel::ColumnCount; ++c)
        table->setColumnWidth(c, widths[c]);

    exportButton = new QPushButton(QStringLiteral("Export CSV..."), this);
    copyButton = new QPushButton(QStringLiteral("Copy"), this);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    exportButton->setAutoDefault(false);
    copyButton->setAutoDefault(false);
    closeButton->setDefault(true);
    connect(exportButton, &QPushButton::clicked, this, [this] { RunHandler([this] { onExport(); }); });
    connect(copyButton, &QPushButton::clicked, this, [this] { RunHandler([this] { onCopy(); }); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* copy = new QAction(table);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] { RunHandler([this] { onCopy(); }); });
    table->addAction(copy);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(exportButton);
    buttons->addWidget(copyButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summaryLabel);
    layout->addWidget(table, 1);
    layout->addLayout(buttons);
}

void THistoryWindow::Load(const QString& file)
{
    path = file;
    model->SetHistory(ReadHistory(file));
    const THistory& h = model->History();
    QString summary = h.Error.isEmpty() ? QStringLiteral("%1 record(s) in %2").arg(h.Entries.size()).arg(file) : h.Error;
    if (h.Damaged > 0)
        summary += QStringLiteral("; %1 damaged line(s) skipped").arg(h.Damaged);
    summaryLabel->setText(summary);
    exportButton->setEnabled(!h.Entries.empty());
    copyButton->setEnabled(!h.Entries.empty());
}

std::vector<const THistoryEntry*> THistoryWindow::SelectedEntries() const
{
    std::set<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows.insert(index.row());
    std::vector<const THistoryEntry*> entries;
    const auto& all = model->History().Entries;
    if (rows.empty()) {
        for (const THistoryEntry& e : all)
            entries.push_back(&e);
    } else {
        for (int row : rows)
            entries.push_back(&all[size_t(row)]);
    }
    return entries;
}

bool THistoryWindow::ExportCsv(const QString& file, QString* why) const
{
    const QByteArray csv = HistoryCsv(SelectedEntries());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(csv) != csv.size() || !out.commit()) {
        *why = out.errorString();
        return false;
    }
    return true;
}

QString THistoryWindow::SelectedText() const
{
    std::set<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows.insert(index.row());
    QStringList lines;
    for (int row : rows) {
        QStringList cells;
        for (int c = 0; c < THistoryModel::ColumnCount; ++c)
            cells << model->Cell(row, c);
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void THistoryWindow::onExport()
{
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"), QStringLiteral("tavro-history.csv"),
                                                      QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (file.isEmpty())
        return;
    QString why;
    if (!ExportCsv(file, &why))
        ShowMessage(QStringLiteral("The history could not be exported to %1: %2").arg(file, why));
}

void THistoryWindow::onCopy()
{
    const QString text = SelectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}
