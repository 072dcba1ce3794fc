/*
 * Shows the update history of one file while it is being read, and exports, copies or prints it.
 * Load empties the store and starts the loader, whose batches reach the store through onBatch; the
 * model gets rows for the records that pass the filter, at intervals until the store is complete.
 * Export, copy and print turn the selected rows, or all rows, into record indexes before they
 * begin. They share the working flag: startWork sets it, refuses while a file is being read or
 * another job runs, and each job clears it when it ends.
 */
#include "gui/HistoryWindow.h"
#include "core/history/HistoryExport.h"
#include "core/history/HistoryLoader.h"
#include "core/history/ShownText.h"
#include "core/settings/RecordSettings.h"
#include "core/settings/ProgramFile.h"
#include "gui/MaintenanceRecord.h"
#include "gui/SliceProgress.h"
#include "gui/TavroApplication.h"
#include <algorithm>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QUrl>
#ifdef TAVRO_HAS_PRINTSUPPORT
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#endif
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <set>

THistoryWindow::THistoryWindow(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Update history"));
    setFont(WindowFont());
    resize(980, 460);

    summaryLabel = new QLabel(this);
    summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summaryLabel->setWordWrap(true);
    filterEdit = new QLineEdit(this);
    filterEdit->setPlaceholderText(QStringLiteral("serial number, work order, technician, port, application or version"));
    filterEdit->setClearButtonEnabled(true);
    auto* filterLabel = new QLabel(QStringLiteral("&Filter:"), this);
    filterLabel->setBuddy(filterEdit);
    loadProgress = new QProgressBar(this);
    // Thousandths of the file, as updateSummary computes them.
    loadProgress->setRange(0, 1000);
    loadProgress->setTextVisible(false);
    cancelButton = new QPushButton(QStringLiteral("Stop reading"), this);
    // In a dialog an auto-default button takes the Enter key when it has the focus; without this,
    // Enter could stop the reading.
    cancelButton->setAutoDefault(false);

    // The model reads the records through this pointer, so a change to the store must be followed
    // by matching rows in the model.
    model = new THistoryModel(&store, this);
    table = new QTableView(this);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    // Fixed row heights: a table of a million records opens without measuring each row.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    // In the order of THistoryModel's columns; a new column needs its width at the same place.
    const int widths[THistoryModel::ColumnCount] = {130, 90, 60, 80, 130, 80, 75, 60, 60, 90, 80, 80};
    // Never narrower than the heading: the system's font may be wider than the one they were drawn with.
    for (int c = 0; c < THistoryModel::ColumnCount; ++c)
        table->setColumnWidth(c, std::max(widths[c], table->horizontalHeader()->sectionSizeHint(c)));

    exportButton = new QPushButton(QStringLiteral("Export CSV..."), this);
    copyButton = new QPushButton(QStringLiteral("Copy"), this);
    printButton = new QPushButton(QStringLiteral("&Print..."), this);
    printButton->setToolTip(QStringLiteral("The selected records (all shown when none is selected) as the shop's maintenance record"));
    damagedButton = new QPushButton(QStringLiteral("Damaged lines..."), this);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    // Keeps Enter with Close, the one default button.
    for (QPushButton* b : {exportButton, copyButton, printButton, damagedButton})
        b->setAutoDefault(false);
    closeButton->setDefault(true);
    damagedButton->hide();
    connect(exportButton, &QPushButton::clicked, this, [this] { RunHandler([this] { onExport(); }); });
    connect(copyButton, &QPushButton::clicked, this, [this] { RunHandler([this] { onCopy(); }); });
    connect(printButton, &QPushButton::clicked, this, [this] { RunHandler([this] { onPrint(); }); });
    connect(damagedButton, &QPushButton::clicked, this, [this] { RunHandler([this] { onDamaged(); }); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(filterEdit, &QLineEdit::textChanged, this, [this] { RunHandler([this] { onFilter(); }); });
    auto* copy = new QAction(table);
    copy->setShortcut(QKeySequence::Copy);
    // Limits the shortcut to the table having the focus, so that the copy key in the filter field
    // still copies the field's own text.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] { RunHandler([this] { onCopy(); }); });
    table->addAction(copy);

    rowsTimer = new QTimer(this);
    // Fires once for each start: however many batches arrive while it waits, they are shown
    // together.
    rowsTimer->setSingleShot(true);
    connect(rowsTimer, &QTimer::timeout, this, [this] { showNewRows(); });
    loader = new THistoryLoader(this);
    connect(loader, &THistoryLoader::BatchRead, this, [this](const std::shared_ptr<THistoryBatch>& batch) { onBatch(batch); });
    connect(cancelButton, &QPushButton::clicked, loader, &THistoryLoader::Cancel);

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(filterEdit, 1);
    filterRow->addWidget(loadProgress);
    filterRow->addWidget(cancelButton);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(exportButton);
    buttons->addWidget(copyButton);
    buttons->addWidget(printButton);
    buttons->addWidget(damagedButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summaryLabel);
    layout->addLayout(filterRow);
    layout->addWidget(table, 1);
    layout->addLayout(buttons);
    filterEdit->setFocus();
}

// Left to Qt, the loader would be deleted with the other child objects in a base class's
// destructor, which runs after this class's own members are destroyed.
THistoryWindow::~THistoryWindow()
{
    // The reading thread ends before the records it fills go.
    delete loader;
}

// Starts over with another file, or with the same one again. The rows are indexes into the store,
// so they are emptied together with it, before control returns to the event loop and the table can
// paint.
void THistoryWindow::Load(const QString& file)
{
    path = file;
    store.Clear();
    model->SetRows({});
    shownRecords = 0;
    // An invalid clock makes onBatch show the first batch at once, without the 200 ms wait.
    shownSince.invalidate();
    rowsTimer->stop();
    // Comes before updateSummary, which asks the loader whether it is running.
    loader->Start(file);
    updateSummary();
}

bool THistoryWindow::Loading() const
{
    return loader->Running();
}

void THistoryWindow::onBatch(const std::shared_ptr<THistoryBatch>& batch)
{
    // The batch's contents are moved out, so nobody else who holds the shared pointer may read
    // them afterwards.
    store.Add(std::move(*batch));
    // The last batch is shown without delay, and the rows are built anew from the whole store.
    // This resets the model, so a selection made during reading is lost here.
    if (store.Complete) {
        rowsTimer->stop();
        model->SetRows(store.Rows(filterEdit->text()));
        updateSummary();
        return;
    }
    // The table takes new rows a few times a second, not at every piece of the file: each time
    // it lays out and paints its rows anew.
    if (shownSince.isValid() && shownSince.elapsed() < 200) {
        // A batch that comes 50 ms after the last showing starts the timer for the remaining 150
        // ms. Batches after it find the timer active and just add to the store.
        if (!rowsTimer->isActive())
            rowsTimer->start(200 - int(shownSince.elapsed()));
        return;
    }
    showNewRows();
}

void THistoryWindow::showNewRows()
{
    // onBatch may call this directly while a timer is still pending; that timer would cause a
    // second showing too soon.
    rowsTimer->stop();
    shownSince.start();
    // onBatch has then set all rows itself without moving shownRecords on, so appending from there
    // would show records twice.
    if (store.Complete)
        return;
    // Only records from shownRecords on are tested against the filter; the rows already in the
    // table stay, and the selection with them.
    model->AppendRows(store.RowsFrom(shownRecords, filterEdit->text()));
    // Counts the records looked at, not the rows shown: after 5000 records of which 12 pass the
    // filter it is 5000.
    shownRecords = int(store.Records.size());
    updateSummary();
}

// A new filter text can bring back records hidden before, so the whole store is searched again,
// not just the rows in the table.
void THistoryWindow::onFilter()
{
    model->SetRows(store.Rows(filterEdit->text()));
    // All records read so far are now dealt with. Without this the next showNewRows would append
    // some of them a second time.
    shownRecords = int(store.Records.size());
    updateSummary();
}

// Brings the summary line, the progress bar and the buttons into step with the store and the
// model; to be called after either of them changes.
void THistoryWindow::updateSummary()
{
    const bool loading = Loading();
    loadProgress->setVisible(loading);
    cancelButton->setVisible(loading);
    // Guards the division while the size is still 0. With 3 of 12 million bytes read the value is
    // 250 of 1000.
    if (store.BytesTotal > 0)
        loadProgress->setValue(int(store.BytesRead * 1000 / store.BytesTotal));
    const int records = int(store.Records.size());
    QString summary;
    // An error takes the place of the record count; the notes on filter and damaged lines are
    // still added after it.
    if (!store.Error.isEmpty()) {
        summary = store.Error;
    } else if (loading) {
        summary = QStringLiteral("Reading %1: %2 record(s) so far").arg(path).arg(records);
    } else {
        summary = QStringLiteral("%1 record(s) in %2").arg(records).arg(path);
        if (store.Cancelled)
            summary += QStringLiteral("; reading stopped at line %1 (%2 % of the file)")
                           .arg(store.Lines)
                           .arg(store.BytesTotal > 0 ? store.BytesRead * 100 / store.BytesTotal : 0);
    }
    // A filter of nothing but spaces is not mentioned.
    if (!filterEdit->text().trimmed().isEmpty())
        summary += QStringLiteral("; %1 shown for \"%2\"").arg(model->rowCount()).arg(ShownText(filterEdit->text().trimmed(), 40));
    if (store.Damaged > 0)
        summary += QStringLiteral("; %1 damaged line(s) skipped").arg(store.Damaged);
    if (store.BeingWritten && !store.Cancelled)
        summary += QStringLiteral("; 1 record being written");
    summaryLabel->setText(summary);
    damagedButton->setVisible(store.Damaged > 0);
    // What is exported or printed is the whole file's, never the part read so far.
    const bool ready = !loading && model->rowCount() > 0;
    // Empty once reading is over, which also clears the tip set earlier.
    const QString wait = loading ? QStringLiteral("Available once the file is read") : QString();
    for (QPushButton* b : {exportButton, copyButton, printButton}) {
        b->setEnabled(ready);
        b->setStatusTip(wait);
    }
}

// The rows that export, copy and print work on: the selected ones, or every row of the table if
// none is selected.
std::vector<int> THistoryWindow::chosenRows() const
{
    // The set puts the rows in table order, whatever order they were selected in.
    std::set<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows.insert(index.row());
    if (!rows.empty())
        return std::vector<int>(rows.begin(), rows.end());
    std::vector<int> all(size_t(model->rowCount()));
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = int(i);
    return all;
}

// Turned into record indexes at once, because a row number means another record as soon as the
// filter changes, while the store keeps its indexes as records are added.
std::vector<int> THistoryWindow::selectedRecords() const
{
    std::vector<int> records;
    for (int row : chosenRows())
        records.push_back(model->Record(row));
    return records;
}

// Every job calls this first and, if it returns true, must set working back to false on each way
// out, or no later job could start. The flag is needed because the window can still react between
// two slices of a job.
bool THistoryWindow::startWork(QString* why)
{
    // Cleared first, so that callers can tell a failure, which fills it, from a job the user
    // stopped, which leaves it empty.
    why->clear();
    if (working || Loading()) {
        *why = QStringLiteral("the history is still being read, or another export is under way");
        return false;
    }
    working = true;
    return true;
}

// Returns true only when the file is complete. False with an empty reason means that the user
// stopped the export.
bool THistoryWindow::ExportCsv(const QString& file, QString* why)
{
    if (!startWork(why))
        return false;
    const std::vector<int> records = selectedRecords();
    // QSaveFile writes to a temporary file and puts it in place at commit, so an existing file
    // stays whole if the export fails or is stopped.
    QSaveFile out(file);
    bool ok = out.open(QIODevice::WriteOnly);
    if (ok)
        ok = out.write(HistoryCsvHead()) >= 0;
    TSliceProgress progress(this, QStringLiteral("Exporting %1 record(s)...").arg(records.size()), int(records.size()));
    bool cancelled = false;
    QByteArray lines;
    for (size_t i = 0; ok && i < records.size(); ++i) {
        lines += HistoryCsvLine(store, records[i]);
        // Lines are gathered and written about 1 MiB (1048576 bytes) at a time; the last record
        // writes out whatever is left.
        if (lines.size() >= (1 << 20) || i + 1 == records.size()) {
            // Fewer bytes written than asked for counts as failure and ends the loop.
            ok = out.write(lines) == lines.size();
            lines.clear();
        }
        // Step takes the number of records done and returns false when the job is to stop.
        if (!progress.Step(int(i + 1))) {
            cancelled = true;
            break;
        }
    }
    // Reset here, before the three ways out below.
    working = false;
    if (cancelled) {
        out.cancelWriting();
        return false;
    }
    // After a failed write commit is not called, and the temporary file is discarded when out is
    // destroyed.
    if (!ok || !out.commit()) {
        *why = out.errorString();
        return false;
    }
    return true;
}

// The chosen records as text, with tabs between cells and a line end after each record. Empty when
// another job is running or the user stops this one.
QString THistoryWindow::SelectedText()
{
    QString why;
    if (!startWork(&why))
        return QString();
    // Records, not rows: the filter may change the table between two slices.
    const std::vector<int> records = selectedRecords();
    TSliceProgress progress(this, QStringLiteral("Copying %1 record(s)...").arg(records.size()), int(records.size()));
    QString text;
    for (size_t i = 0; i < records.size(); ++i) {
        for (int c = 0; c < THistoryModel::ColumnCount; ++c) {
            if (c > 0)
                text += QLatin1Char('\t');
            // Takes the whole text of the cell, not the form that the table displays.
            text += ClipboardCell(model->RecordCell(records[i], c));
        }
        text += QLatin1Char('\n');
        if (!progress.Step(int(i + 1))) {
            // A stopped copy gives nothing, so that a part is never taken for the whole.
            text.clear();
            break;
        }
    }
    working = false;
    return text;
}

QString THistoryWindow::DamagedText() const
{
    QStringList lines;
    for (const TDamagedLine& d : store.DamagedLines)
        lines << QStringLiteral("line %1 %2").arg(d.Line).arg(QString::fromStdString(d.Why));
    // Damaged counts every such line, while DamagedLines may hold fewer: with 250 counted and 100
    // held, the text ends in "... and 150 more".
    if (store.Damaged > int(store.DamagedLines.size()))
        lines << QStringLiteral("... and %1 more").arg(store.Damaged - int(store.DamagedLines.size()));
    return lines.join(QLatin1Char('\n'));
}

void THistoryWindow::onExport()
{
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"), QStringLiteral("tavro-history.csv"),
                                                      QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (file.isEmpty())
        return;
    QString why;
    // An empty reason means that the user stopped the export, which needs no message.
    if (!ExportCsv(file, &why) && !why.isEmpty())
        ShowMessage(QStringLiteral("The history could not be exported to %1: %2").arg(file, why));
}

void THistoryWindow::onCopy()
{
    const QString text = SelectedText();
    // A stopped or refused copy leaves the clipboard as it was.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

TSheetShop THistoryWindow::shop() const
{
    // Read anew for each job, so a change of the shop's settings shows in the next record printed.
    const TRecordSettings settings = ReadRecordSettings();
    return {settings.Shop, settings.ShopApproval};
}

// Returns true only for a finished PDF. As with ExportCsv, a false result with an empty reason is
// a stop by the user.
bool THistoryWindow::SavePdf(const QString& file, QString* why)
{
    if (!startWork(why))
        return false;
    const std::vector<int> records = selectedRecords();
    TSliceProgress progress(this, QStringLiteral("Printing %1 record(s)...").arg(records.size()), int(records.size()));
    // The callback is given the number of records done, and its false result passes the user's
    // stop on to the printing.
    const TPrintOutcome outcome = SaveMaintenanceRecordPdf(store, records, shop(), QDateTime::currentDateTime(), file,
                                                           [&](int done) { return progress.Step(done); }, why);
    working = false;
    return outcome == TPrintOutcome::Printed;
}

void THistoryWindow::onPrint()
{
#ifdef TAVRO_HAS_PRINTSUPPORT
#ifdef Q_OS_WIN
    // Windows' own print dialog offers nothing, and shows nothing, on a PC without a printer.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        ShowMessage(QStringLiteral("No printer is set up on this PC: the maintenance record is saved as a PDF and opened, to print from there."));
        saveAndOpenPdf();
        return;
    }
#endif
    // The system's printers, and a PDF printer among them.
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QStringLiteral("tavro-maintenance-record"));
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Print the maintenance record"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString why;
    // The dialog can choose a PDF file in place of a printer; SavePdf then does the work and takes
    // the working flag itself, so startWork must not be called before this branch.
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        // To a file: whole or not at all, as Save does.
        const QString file = printer.outputFileName();
        if (!SavePdf(file, &why) && !why.isEmpty())
            ShowMessage(QStringLiteral("The maintenance record could not be saved to %1: %2").arg(file, why));
        return;
    }
    if (!startWork(&why))
        return;
    // Chosen after the dialog is closed, from the selection and filter as they are then.
    const std::vector<int> records = selectedRecords();
    TSliceProgress progress(this, QStringLiteral("Printing %1 record(s)...").arg(records.size()), int(records.size()));
    const TPrintOutcome outcome = PrintMaintenanceRecord(store, records, shop(), QDateTime::currentDateTime(), &printer,
                                                         [&](int done) { return progress.Step(done); }, &why);
    // Cleared before a message is shown, so the job is over by the time the user reads it.
    working = false;
    // Pages may already have gone to the printer object; abort asks for the job to be dropped. The
    // user asked for this, so no message follows.
    if (outcome == TPrintOutcome::Cancelled)
        printer.abort();
    else if (outcome == TPrintOutcome::Failed)
        ShowMessage(QStringLiteral("The maintenance record could not be printed: %1").arg(why));
#else
    // Built without Qt's print support: the record as a PDF, opened in the system's viewer to print.
    saveAndOpenPdf();
#endif
}

// The way to paper when there is no print dialog to use: the PDF is opened only after it has been
// saved whole.
void THistoryWindow::saveAndOpenPdf()
{
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save the maintenance record as PDF"),
                                                      QStringLiteral("tavro-maintenance-record.pdf"), QStringLiteral("PDF files (*.pdf)"));
    if (file.isEmpty())
        return;
    QString why;
    if (!SavePdf(file, &why)) {
        if (!why.isEmpty())
            ShowMessage(QStringLiteral("The maintenance record could not be saved to %1: %2").arg(file, why));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void THistoryWindow::onDamaged()
{
    // Lives on the stack: exec returns when the dialog is closed, and the widgets made with new go
    // with it as its children.
    QDialog list(this);
    list.setWindowTitle(QStringLiteral("Damaged lines in %1").arg(path));
    list.resize(700, 360);
    auto* text = new QPlainTextEdit(DamagedText(), &list);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &list);
    // Close has the reject role in a button box, so it arrives as rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, &list, &QDialog::reject);
    auto* layout = new QVBoxLayout(&list);
    layout->addWidget(new QLabel(QStringLiteral("These lines are skipped: they are not whole records, or hold values that "
                                                "a record cannot have."),
                                 &list));
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
    list.exec();
}
