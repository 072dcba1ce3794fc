/*
 * Turns history records into a printed sheet or a PDF file: a head with the shop, then one
 * bordered table per record with blocks to sign. SaveMaintenanceRecordPdf opens the file and hands
 * a PDF device to PrintMaintenanceRecord, which builds each piece as HTML and lets TSheetPainter
 * place it. WorkDone settles first what may be claimed about a record, and the entry's rows quote
 * its answer. Helpers that return HTML have escaped their text already, so their results are
 * joined as they are and must not be escaped again. Failure and cancelling travel back as a
 * TPrintOutcome, and the file is committed only after Printed.
 */
#include "gui/MaintenanceRecord.h"
#include "core/history/ShownText.h"
#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {
// For text that comes from a record or the settings. Escaping is done last, so a "<" in it prints
// as a character and ShownText never sees, or cuts through, an entity.
QString Html(const QString& text)
{
    return ShownText(text).toHtmlEscaped();
}

// For the program's own statements, set in italics so that they stand apart from values taken from
// the record. It escapes its argument, so pass it text and not HTML.
QString Plain(const QString& fact)
{
    return QStringLiteral("<i>%1</i>").arg(fact.toHtmlEscaped());
}

// "2026-12-16 09:47:59 CET (UTC+01:00)": the PC's own time, saying which it is.
QString LocalTimeWithZone(qint64 ms)
{
    // The sign is taken from the offset and the digits from its absolute value, so that negative
    // offsets come out right: -12600 s gives 12600 / 3600 = 3 and 210 % 60 = 30, hence
    // "UTC-03:30".
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
    const int offset = t.offsetFromUtc();
    const QString utc = QStringLiteral("UTC%1%2:%3")
                            .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                            .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                            .arg(std::abs(offset) / 60 % 60, 2, 10, QLatin1Char('0'));
    // Some zones have no abbreviation, or one that is itself the offset text; the offset is then
    // printed once instead of twice.
    const QString zone = t.timeZoneAbbreviation();
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') +
           (zone.isEmpty() || zone == utc ? utc : zone + QStringLiteral(" (") + utc + QLatin1Char(')'));
}

// The caption is escaped here but the value goes in as HTML, so callers must pass it through Html
// or Plain, or build it from such parts.
QString Row(const QString& caption, const QString& valueHtml)
{
    return QStringLiteral("<tr><td width=\"26%\"><b>%1</b></td><td>%2</td></tr>").arg(caption.toHtmlEscaped(), valueHtml);
}

// What the record says was written and what the radio holds after it; nothing more.
struct TWorkDone {
    QString Written;     // HTML
    QString After;       // HTML
    QString Description; // HTML: the work, as a sentence for the record
};

// What the check after a complete write found, as the record says it.
QString CheckFound(const THistoryStore& store, const THistoryRecord& r)
{
    using T = TRecordText;
    // The read-back word decides the sentence. A word not listed here, or an empty one, ends at
    // the last line, which claims no check at all. On a match without a recorded version the
    // sentence stops before naming one.
    const QString readBack = store.Text(r, T::ReadBack);
    const QString after = store.Text(r, T::After);
    if (readBack == QLatin1String("match"))
        return after.isEmpty() ? QStringLiteral("the radio read back what was written")
                               : QStringLiteral("the radio read back what was written and reports version ") + Html(after);
    if (readBack == QLatin1String("differs"))
        return QStringLiteral("the radio read back other data than was written");
    if (readBack == QLatin1String("no answer"))
        return QStringLiteral("the radio did not answer the check, so its version was not read back");
    if (readBack == QLatin1String("not checked"))
        return QStringLiteral("the check was not made");
    return QStringLiteral("no check after the write is recorded");
}

// The order of the cases matters: a completed write, then a check that read other data, then a
// write begun but not finished, then results from before any writing. Each case relies on the
// earlier ones having been ruled out. A result that fits none of them yields "not known from this
// record" in all three texts, rather than a guess.
TWorkDone WorkDone(const THistoryStore& store, const THistoryRecord& r)
{
    using T = TRecordText;
    const QString result = store.Text(r, T::Result);
    const QString carried = Html(store.Text(r, T::Carried));
    // A negative entry means that the record holds no such text, so the version is called unknown
    // instead of being left blank.
    const QString before = r[T::Installed] >= 0 ? Html(store.Text(r, T::Installed)) : QStringLiteral("an unknown version");
    // On a line of its own, never broken: a checksum copied off the paper must read as printed.
    const QString sha = store.Text(r, T::CarriedSha256).isEmpty()
                            ? QString()
                            : QStringLiteral("<br>Image SHA-256 <span style=\"font-family: monospace; font-size: 7pt; white-space: nowrap\">%1</span>")
                                  .arg(Html(store.Text(r, T::CarriedSha256)));
    const int total = r.BlocksTotal;
    // A negative count is taken as no blocks, so the sums and comparisons below can rely on zero
    // or more.
    const int acknowledged = std::max(r.BlocksWritten, 0);
    // Without a recorded total the " of N" is left out, and the sentences read "40 blocks" instead
    // of "40 of 512 blocks".
    const QString ofTotal = total >= 0 ? QStringLiteral(" of %1").arg(total) : QString();
    const QString load = QStringLiteral("Software load of the Corvane Tavro firmware from %1 to %2").arg(before, carried);
    const bool differs = store.Text(r, T::ReadBack) == QLatin1String("differs");
    if (result == QLatin1String("written")) {
        const QString after = store.Text(r, T::After);
        const QString readBack = store.Text(r, T::ReadBack);
        // The version after is named only when the check matched and the radio gave one; otherwise
        // the sheet says that it was not read back, even though the write itself completed.
        return {QStringLiteral("%1, %2%3 blocks").arg(carried).arg(acknowledged).arg(ofTotal),
                readBack == QLatin1String("match") && !after.isEmpty() ? Html(after) + Plain(QStringLiteral(" (as the radio reported it)"))
                                                                      : Plain(QStringLiteral("not read back")),
                QStringLiteral("%1: %2%3 blocks acknowledged; check after the write: %4.%5").arg(load).arg(acknowledged).arg(ofTotal).arg(CheckFound(store, r), sha)};
    }
    // Tested before the unfinished writes: with 512 of 512 blocks acknowledged, the wording below
    // could otherwise read "failed at block 513 of 512".
    if (differs) {
        // Every block acknowledged, and the radio read back something else: no load stands.
        const QString fact = QStringLiteral("the check after the write read other data from the radio: it must be programmed again");
        return {QStringLiteral("%1, %2%3 blocks acknowledged, not held by the radio").arg(carried).arg(acknowledged).arg(ofTotal), Plain(fact),
                QStringLiteral("%1: %2%3 blocks acknowledged; check after the write: %4. The load failed.%5").arg(load).arg(acknowledged).arg(ofTotal).arg(CheckFound(store, r), sha)};
    }

    // A write that began and did not end leaves the radio to be programmed again.
    static const QStringList writeResults{QStringLiteral("failed"), QStringLiteral("no answer"), QStringLiteral("port lost"),
                                          QStringLiteral("stopped")};
    // Acknowledged blocks alone are enough to land here, whatever the result says, because the
    // radio's firmware has then been partly replaced. Past this point the count is zero, which the
    // "nothing was written" further down depends on.
    if (writeResults.contains(result) || acknowledged > 0) {
        // Another program's stop (interrupted, terminated) after acknowledged blocks is a stop too.
        const bool stopped = result == QLatin1String("stopped") || !writeResults.contains(result);
        // With 40 of 512 acknowledged, "interrupted" gives "stopped after 40 of 512 blocks", while
        // "no answer" gives "failed at block 41 of 512", the first block without an
        // acknowledgement. With none acknowledged, a failure is at block 1.
        const QString fact = stopped
                                 ? QStringLiteral("stopped after %1%2 blocks: the radio must be programmed again").arg(acknowledged).arg(ofTotal)
                                 : QStringLiteral("failed at block %1%2: the radio must be programmed again").arg(acknowledged + 1).arg(ofTotal);
        const QString written = acknowledged > 0 ? QStringLiteral("%1, only %2%3 blocks (incomplete)").arg(carried).arg(acknowledged).arg(ofTotal)
                                                 : Plain(QStringLiteral("no block acknowledged"));
        // The fact is kept as unescaped text because it is used twice: Plain escapes it for one
        // field, and here it is escaped for the sentence.
        return {written, Plain(fact), QStringLiteral("%1, not completed: %2.%3").arg(load, fact.toHtmlEscaped(), sha)};
    }

    QString why;
    if (result == QLatin1String("identified"))
        why = QStringLiteral("identified only");
    else if (result == QLatin1String("not identified"))
        why = QStringLiteral("the radio did not answer the identification");
    else if (result == QLatin1String("no greeting"))
        why = QStringLiteral("the radio did not greet");
    else if (result == QLatin1String("wrong application"))
        why = QStringLiteral("the radio runs another application");
    else if (result == QLatin1String("port unavailable"))
        why = QStringLiteral("the port could not be opened");
    else if (result == QLatin1String("no container"))
        why = QStringLiteral("the program carried no firmware");
    else if (result == QLatin1String("wrong firmware"))
        why = QStringLiteral("the program carried another firmware than expected");
    else if (result == QLatin1String("interrupted") || result == QLatin1String("terminated") || result == QLatin1String("hung up") ||
             result == QLatin1String("output failed") || result == QLatin1String("no serial number"))
        why = QStringLiteral("stopped before writing");
    else
        return {Plain(QStringLiteral("not known from this record")), Plain(QStringLiteral("not known from this record")),
                Plain(QStringLiteral("not known from this record"))};
    // The version found before still holds, so it is repeated as the version after, with the
    // reason beside it. If it was never read, only the reason is printed.
    const QString unchanged = QStringLiteral("unchanged: %1, nothing was written").arg(why);
    return {Plain(QStringLiteral("nothing: ") + why),
            r[T::Installed] >= 0 ? Html(store.Text(r, T::Installed)) + QStringLiteral(" (") + Plain(unchanged) + QLatin1Char(')')
                                 : Plain(unchanged),
            QStringLiteral("No software load: %1.").arg(why.toHtmlEscaped())};
}

// Lays out one block of the sheet at a time and places it whole on a page.
class TSheetPainter {
public:
    // Keeps the device without owning it, so the device must outlive the painter. Lengths are in
    // device units: at 1200 dpi the 2 cm margin is 2 / 2.54 * 1200, about 945, and the gap between
    // blocks about 236.
    explicit TSheetPainter(QPagedPaintDevice* device) : device(device)
    {
        // 2 cm margins inside what the device can paint.
        const qreal margin = 2.0 / 2.54 * device->logicalDpiY();
        left = top = margin;
        width = device->width() - 2 * margin;
        height = device->height() - 2 * margin;
        font.setStyleStrategy(QFont::PreferNoShaping); // no ligatures: a serial number copied out must read as printed
        gap = 0.5 / 2.54 * device->logicalDpiY();
    }

    // A page too small for the margins is refused before painting starts. Place may be called only
    // after this has returned true.
    bool Begin() { return width > 0 && height > 0 && painter.begin(device); }
    bool End() { return painter.end(); }

    // A record counts towards the two a page holds; the head does not.
    bool Place(const QString& html, bool record)
    {
        QTextDocument document;
        // Layout must use the device's resolution, or the measured height would not be in the
        // units that y and height are counted in.
        document.documentLayout()->setPaintDevice(device);
        document.setDefaultFont(font);
        document.setDocumentMargin(0);
        document.setHtml(html);
        // The width has to be set before the height is read, since the height depends on where
        // lines wrap.
        document.setTextWidth(width);
        const qreal h = document.size().height();
        const bool full = record && recordsOnPage >= 2;
        // On an untouched page y is 0 and no new page is started, so a block taller than the page
        // does not leave an empty one behind. With height 8000, y 5200 and a block of 3000, 8200
        // is too much and the block moves on whole.
        if (y > 0 && (full || y + h > height)) {
            if (!device->newPage())
                return false;
            y = 0;
            recordsOnPage = 0;
        }
        // The shift and any scaling hold for this block only; without save and restore they would
        // add up from block to block.
        painter.save();
        painter.translate(left, top + y);
        // A block taller than a page (none that ShownText cuts can be) is made to fit, never cut.
        if (h > height)
            painter.scale(height / h, height / h);
        document.drawContents(&painter);
        painter.restore();
        // A block that was scaled down fills the page, so y ends beyond height and the next block
        // begins a new page.
        y += std::min(h, height) + gap;
        if (record)
            ++recordsOnPage;
        return true;
    }

private:
    QPagedPaintDevice* device;
    QPainter painter;
    QFont font;
    qreal left = 0, top = 0, width = 0, height = 0, gap = 0;
    // Where the next block starts, counted from the top margin and with the gap already added.
    qreal y = 0;
    int recordsOnPage = 0;
};
} // namespace

QString MaintenanceRecordHeadHtml(const TSheetShop& shop, const QDateTime& printed, int records)
{
    // A missing shop name or approval number is printed as a hint naming the setting to fill in,
    // so the gap shows on the sheet.
    QString name = shop.Name.trimmed().isEmpty() ? QStringLiteral("(set [Record] Shop= in RADIO.INI)") : Html(shop.Name);
    name += shop.Approval.trimmed().isEmpty() ? QStringLiteral(", <i>approval no. not set ([Record] ShopApproval= in RADIO.INI)</i>")
                                              : QStringLiteral(", approval no. ") + Html(shop.Approval);
    return QStringLiteral("<html><body style=\"font-family: sans-serif; font-size: 10pt\">"
                          "<h2>Maintenance record: Corvane Tavro firmware</h2>"
                          "<p><b>Shop:</b> %1<br><b>Printed:</b> %2<br><b>Records:</b> %3</p></body></html>")
        .arg(name, LocalTimeWithZone(printed.toMSecsSinceEpoch()).toHtmlEscaped())
        .arg(records);
}

// The record is an index into store.Records and must be valid; it is not checked here.
QString MaintenanceRecordEntryHtml(const THistoryStore& store, int record)
{
    using T = TRecordText;
    const THistoryRecord& r = store.Records[size_t(record)];
    const auto text = [&](T t) { return store.Text(r, t); };
    const auto given = [&](T t) { return text(t).isEmpty() ? QStringLiteral("<i>not given</i>") : Html(text(t)); };
    const TWorkDone work = WorkDone(store, r);
    QString outcome = Html(text(T::Result));
    // Parts that were not recorded are negative and left out. A full line reads "written, 512 of
    // 512 blocks, 61.3 s", with the reason on a line below if there is one.
    if (r.BlocksTotal >= 0)
        outcome += QStringLiteral(", %1 of %2 blocks").arg(std::max(r.BlocksWritten, 0)).arg(r.BlocksTotal);
    if (r.Seconds >= 0)
        outcome += QStringLiteral(", %1 s").arg(r.Seconds, 0, 'f', 1);
    if (!text(T::Reason).isEmpty())
        outcome += QStringLiteral("<br>") + Html(text(T::Reason));
    QString html = QStringLiteral("<html><body style=\"font-family: sans-serif; font-size: 9pt\">"
                                  "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"3\" border=\"1\" style=\"border-collapse: collapse\">");
    html += QStringLiteral("<tr><td colspan=\"2\" bgcolor=\"#e8e8e8\"><b>Radio serial number: %1</b></td></tr>").arg(given(T::Serial));
    const QString id = text(T::Id);
    html += Row(QStringLiteral("Record number"), id.isEmpty() ? Plain(QStringLiteral("none (written before records were numbered)"))
                                                              : QStringLiteral("<span style=\"font-family: monospace\">%1</span>").arg(Html(id)));
    html += Row(QStringLiteral("Work performed"), work.Description);
    html += Row(QStringLiteral("Application, version before"),
                (r[T::Application] >= 0 ? Html(text(T::Application)) : QStringLiteral("<i>unknown application</i>")) + QStringLiteral(", ") +
                    (r[T::Installed] >= 0 ? Html(text(T::Installed)) : QStringLiteral("<i>unknown version</i>")));
    html += Row(QStringLiteral("Version after"), work.After);
    html += Row(QStringLiteral("Firmware written"), work.Written);
    html += Row(QStringLiteral("Date and time"), LocalTimeWithZone(r.TimeMs).toHtmlEscaped());
    html += Row(QStringLiteral("Outcome"), outcome);
    html += Row(QStringLiteral("Work order"), given(T::WorkOrder));
    html += Row(QStringLiteral("Port, program"), QStringLiteral("%1 (%2), %3").arg(Html(text(T::Port)), Html(text(T::Device)), Html(text(T::Source))));
    // Who did the work signs for it; the return to service is a person's decision, left to sign.
    const QString blank = QStringLiteral("_______________________");
    // Number and kind are each optional: both give "123 (kind)", the kind alone "(kind)". If both
    // are missing the text stays empty, and the signing block below prints a line to write on
    // instead.
    QString certificate = text(T::Certificate).isEmpty() ? QString() : Html(text(T::Certificate));
    if (!text(T::CertificateKind).isEmpty())
        certificate += (certificate.isEmpty() ? QString() : QStringLiteral(" ")) + QLatin1Char('(') + Html(text(T::CertificateKind)) + QLatin1Char(')');
    // All three arguments go in as HTML. The same layout serves the technician and the approver,
    // so the two blocks cannot drift apart.
    const auto block = [&](const QString& title, const QString& name, const QString& certificateHtml) {
        return QStringLiteral("<tr><td colspan=\"2\" bgcolor=\"#e8e8e8\">%1</td></tr>"
                              "<tr><td colspan=\"2\"><table width=\"100%\" cellspacing=\"0\" cellpadding=\"2\"><tr>"
                              "<td width=\"25%\"><b>Name</b><br>%2</td><td width=\"25%\"><b>Certificate</b><br>%3</td>"
                              "<td><b>Signature</b><br><br>%4 &nbsp; <b>Date</b> __________</td></tr></table></td></tr>")
            .arg(title, name, certificateHtml, blank);
    };
    html += block(QStringLiteral("<b>Work performed by (technician)</b>"), given(T::Technician),
                  certificate.isEmpty() ? QStringLiteral("<br>") + blank : certificate);
    html += block(QStringLiteral("<b>Return to service approved by</b> <i>(to be completed by the person who approves it)</i>"),
                  QStringLiteral("<br>") + blank, QStringLiteral("<br>") + blank);
    html += QStringLiteral("</table></body></html>");
    return html;
}

// Places the head, then the records in the order given; an empty list prints the head alone. The
// progress function may be empty; otherwise it gets the count of records handled so far, from 1,
// and stops the work by returning false. The reason is written only on Failed, so a cancelled
// print leaves it as it was.
TPrintOutcome PrintMaintenanceRecord(const THistoryStore& store, const std::vector<int>& records, const TSheetShop& shop,
                                     const QDateTime& printed, QPagedPaintDevice* device, const TPrintProgress& progress, QString* why)
{
    TSheetPainter sheet(device);
    if (!sheet.Begin()) {
        *why = QStringLiteral("the printer could not be started");
        return TPrintOutcome::Failed;
    }
    bool placed = sheet.Place(MaintenanceRecordHeadHtml(shop, printed, int(records.size())), false);
    int done = 0;
    for (auto at = records.begin(); placed && at != records.end(); ++at) {
        placed = sheet.Place(MaintenanceRecordEntryHtml(store, *at), true);
        if (progress && !progress(++done)) {
            // Painting is ended on this way out too, so that the device is released before the
            // caller disposes of it.
            sheet.End();
            return TPrintOutcome::Cancelled;
        }
    }
    // End comes first in the condition so that it runs even when a block could not be placed.
    if (!sheet.End() || !placed) {
        *why = QStringLiteral("the printer could not take page %1").arg(done / 2 + 1);
        return TPrintOutcome::Failed;
    }
    return TPrintOutcome::Printed;
}

TPrintOutcome SaveMaintenanceRecordPdf(const THistoryStore& store, const std::vector<int>& records, const TSheetShop& shop,
                                       const QDateTime& printed, const QString& file, const TPrintProgress& progress, QString* why,
                                       const QPageLayout& layout)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so an earlier
    // file of that name survives a failure or a cancel.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        *why = out.errorString();
        return TPrintOutcome::Failed;
    }
    TPrintOutcome outcome;
    {
        // Lives in a block of its own so that the PDF writer is gone before the file is checked
        // and committed.
        QPdfWriter pdf(&out);
        pdf.setTitle(QStringLiteral("Maintenance record: Corvane Tavro firmware"));
        pdf.setCreator(QStringLiteral("tavro-updater"));
        // A valid layout from the caller is used as it is; otherwise the sheet falls back to A4.
        if (layout.isValid()) {
            pdf.setPageLayout(layout);
        } else {
            pdf.setPageSize(QPageSize(QPageSize::A4));
            pdf.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter); // the sheet keeps margins of its own
        }
        outcome = PrintMaintenanceRecord(store, records, shop, printed, &pdf, progress, why);
    }
    // The reason for a failure has already been set by the printing; here the unfinished output is
    // only discarded.
    if (outcome != TPrintOutcome::Printed) {
        out.cancelWriting();
        return outcome;
    }
    // Write errors, such as a full disk, may show only on the file and not in the print outcome,
    // so it is asked before the commit, which can fail as well.
    if (out.error() != QFileDevice::NoError || !out.commit()) {
        *why = out.errorString();
        return TPrintOutcome::Failed;
    }
    return TPrintOutcome::Printed;
}
