/*
 * Turns history records into CSV lines and single texts into clipboard cells. Each CSV field
 * passes the formula guard first and the quoting second, and the fields are then joined in the
 * order of the header's columns. HistoryCsv puts the head before the lines, while a caller that
 * writes in parts calls the head once and then the line function for each record. Numbers below
 * zero stand for values the record does not give, and become empty fields.
 */
#include "core/history/HistoryExport.h"
#include "core/history/ShownText.h"
#include <QLocale>

QString FormulaSafe(const QString& text)
{
    if (!text.isEmpty()) {
        const QChar c = text.front();
        if (c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r')
            return QLatin1Char('\'') + text;
    }
    return text;
}

QString ClipboardCell(const QString& text)
{
    return FormulaSafe(ShownText(text));
}

QString RecordNumber(double value)
{
    return value < 0 ? QString() : QString::number(value, 'g', QLocale::FloatingPointShortest);
}

namespace {
// The apostrophe is added before the quoting, so it lands inside the quotes: =1,5 becomes "'=1,5".
// Inner quotes are doubled, and a blank at either end also calls for quotes, so that it stays part
// of the field.
QByteArray CsvField(const QString& text)
{
    QByteArray utf8 = FormulaSafe(text).toUtf8();
    if (utf8.contains(',') || utf8.contains('"') || utf8.contains('\n') || utf8.contains('\r') ||
        (!utf8.isEmpty() && (utf8.front() == ' ' || utf8.back() == ' ')))
        utf8 = '"' + utf8.replace("\"", "\"\"") + '"';
    return utf8;
}
} // namespace

// The column names stand in the order in which HistoryCsvLine lists its fields; a column added
// here needs its field at the same place there.
QByteArray HistoryCsvHead()
{
    return QByteArray("\xEF\xBB\xBF"
                      "time,source,port,device,radio,result,status,reason,application,installed,carried,carried_sha256,"
                      "blocks_written,blocks_total,seconds,serial,work_order,technician,read_back,after,id,technician_certificate,technician_certificate_kind\r\n");
}

// The record is an index into store.Records and is not checked against its size.
QByteArray HistoryCsvLine(const THistoryStore& store, int record)
{
    using T = TRecordText;
    const THistoryRecord& r = store.Records[size_t(record)];
    const auto text = [&](T t) { return store.Text(r, t); };
    // Only a negative number is left empty; a 0, as in no blocks written, is put out as 0.
    const auto number = [](int n) { return n < 0 ? QString() : QString::number(n); };
    const QStringList fields{text(T::Time),        text(T::Source),      text(T::Port),
                             text(T::Device),      number(r.Radio),      text(T::Result),
                             number(r.Status),     text(T::Reason),      text(T::Application),
                             text(T::Installed),   text(T::Carried),     text(T::CarriedSha256),
                             number(r.BlocksWritten), number(r.BlocksTotal), RecordNumber(r.Seconds),
                             text(T::Serial),      text(T::WorkOrder),   text(T::Technician),
                             text(T::ReadBack),    text(T::After),       text(T::Id),
                             text(T::Certificate), text(T::CertificateKind)};
    QByteArrayList row;
    for (const QString& f : fields)
        row << CsvField(f);
    return row.join(',') + "\r\n";
}

QByteArray HistoryCsv(const THistoryStore& store, const std::vector<int>& records)
{
    QByteArray csv = HistoryCsvHead();
    for (int at : records)
        csv += HistoryCsvLine(store, at);
    return csv;
}
