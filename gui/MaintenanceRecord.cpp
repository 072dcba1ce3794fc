#include "gui/MaintenanceRecord.h"
#include "core/record/HistoryExport.h"
#include "gui/HistoryModel.h"
#include <QSaveFile>
#include <QPageLayout>
#include <QPageSize>
#include <QFont>
#include <QPdfWriter>
#include <QTextDocument>

namespace {
QString Html(const QString& text)
{
    return OnOneLine(Elided(text, THistoryModel::LongestText)).toHtmlEscaped();
}

// "2026-12-16 09:47:59 CET (UTC+01:00)": the PC's own time, saying which it is.
QString LocalTimeWithZone(qint64 ms)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
    const int offset = t.offsetFromUtc();
    const QString utc = QStringLiteral("UTC%1%2:%3")
                            .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                            .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                            .arg(std::abs(offset) / 60 % 60, 2, 10, QLatin1Char('0'));
    const QString zone = t.timeZoneAbbreviation();
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') +
           (zone.isEmpty() || zone == utc ? utc : zone + QStringLiteral(" (") + utc + QLatin1Char(')'));
}

QString Row(const QString& caption, const QString& valueHtml)
{
    return QStringLiteral("<tr><td width=\"32%\"><b>%1</b></td><td>%2</td></tr>").arg(caption.toHtmlEscaped(), valueHtml);
}
} // namespace

QString MaintenanceRecordHtml(const THistoryStore& store, const std::vector<int>& records, const QString& shop, const QDateTime& printed)
{
    using T = TRecordText;
    QString html = QStringLiteral("<html><body style=\"font-family: sans-serif; font-size: 10pt\">");
    html += QStringLiteral("<h2>Maintenance record: Corvane Tavro firmware</h2>");
    html += QStringLiteral("<p><b>Shop:</b> %1<br><b>Printed:</b> %2<br><b>Records:</b> %3</p>")
                .arg(shop.trimmed().isEmpty() ? QStringLiteral("(set [Record] Shop= in RADIO.INI)") : Html(shop),
                     LocalTimeWithZone(printed.toMSecsSinceEpoch()).toHtmlEscaped())
                .arg(records.size());
    int n = 0;
    for (int at : records) {
        const THistoryRecord& r = store.Records[size_t(at)];
        const auto text = [&](T t) { return store.Text(r, t); };
        const auto given = [&](T t) { return text(t).isEmpty() ? QStringLiteral("<i>not given</i>") : Html(text(t)); };
        const QString installed = r[T::Installed] >= 0 ? Html(text(T::Installed)) : QStringLiteral("<i>unknown</i>");
        const QString result = text(T::Result);
        QString after;
        if (result == QLatin1String("written"))
            after = Html(text(T::Carried));
        else if (result == QLatin1String("identified") || result == QLatin1String("not identified"))
            after = installed + QStringLiteral(" (not updated)");
        else
            after = QStringLiteral("<i>not written: %1 must be programmed again</i>").arg(QStringLiteral("the radio"));
        QString outcome = Html(result);
        if (r.BlocksTotal >= 0)
            outcome += QStringLiteral(", %1 of %2 blocks").arg(std::max(r.BlocksWritten, 0)).arg(r.BlocksTotal);
        if (r.Seconds >= 0)
            outcome += QStringLiteral(", %1 s").arg(r.Seconds, 0, 'f', 1);
        if (!text(T::Reason).isEmpty())
            outcome += QStringLiteral("<br>") + Html(text(T::Reason));
        // Two records to a page, each whole on its page.
        const bool newPage = n > 0 && n % 2 == 0;
        html += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"3\" border=\"1\" style=\"%1margin-top: 14px; "
                               "border-collapse: collapse\">")
                    .arg(newPage ? QStringLiteral("page-break-before: always; ") : QString());
        html += QStringLiteral("<tr><td colspan=\"2\" bgcolor=\"#e8e8e8\"><b>Radio serial number: %1</b></td></tr>").arg(given(T::Serial));
        html += Row(QStringLiteral("Application"), r[T::Application] >= 0 ? Html(text(T::Application)) : QStringLiteral("<i>unknown</i>"));
        html += Row(QStringLiteral("Version before"), installed);
        html += Row(QStringLiteral("Version after"), after);
        html += Row(QStringLiteral("Firmware written"), Html(text(T::Carried)));
        html += Row(QStringLiteral("Firmware SHA-256"), QStringLiteral("<span style=\"font-family: monospace; font-size: 8pt; white-space: nowrap\">%1</span>")
                                                            .arg(text(T::CarriedSha256).isEmpty() ? QStringLiteral("-") : Html(text(T::CarriedSha256))));
        html += Row(QStringLiteral("Date and time"), LocalTimeWithZone(r.TimeMs).toHtmlEscaped());
        html += Row(QStringLiteral("Outcome"), outcome);
        html += Row(QStringLiteral("Technician"), given(T::Technician));
        html += Row(QStringLiteral("Work order"), given(T::WorkOrder));
        html += Row(QStringLiteral("Port, program"), QStringLiteral("%1 (%2), %3").arg(Html(text(T::Port)), Html(text(T::Device)), Html(text(T::Source))));
        html += Row(QStringLiteral("Signature"), QStringLiteral("<br><br>______________________________ &nbsp; Date: ______________"));
        html += QStringLiteral("</table>");
        ++n;
    }
    html += QStringLiteral("</body></html>");
    return html;
}

void PrintMaintenanceRecord(const QString& html, QPagedPaintDevice* device)
{
    QTextDocument document;
    // No ligatures: a serial number copied out of the PDF must read as it was printed.
    QFont font = document.defaultFont();
    font.setStyleStrategy(QFont::PreferNoShaping);
    document.setDefaultFont(font);
    document.setHtml(html);
    document.print(device);
}

bool SaveMaintenanceRecordPdf(const QString& html, const QString& file, QString* why)
{
    // Whole or not at all: a file that was there stays as it was when the new one cannot be written.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        *why = out.errorString();
        return false;
    }
    {
        QPdfWriter pdf(&out);
        pdf.setTitle(QStringLiteral("Maintenance record: Corvane Tavro firmware"));
        pdf.setCreator(QStringLiteral("tavro-updater"));
        pdf.setPageSize(QPageSize(QPageSize::A4));
        // The document keeps margins of its own (2 cm).
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        PrintMaintenanceRecord(html, &pdf);
    }
    if (!out.commit()) {
        *why = out.errorString();
        return false;
    }
    return true;
}
