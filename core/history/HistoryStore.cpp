/*
 * Gathers the reader's batches into one store and answers which records a filter lets through. Add
 * appends texts and records in the order they come, which keeps the pool numbers inside the
 * records valid. Rows and RowsFrom make a list of record indexes and pass it through Filtered.
 * Until the last batch has come the rows follow the file, and after that NewestFirst.
 */
#include "core/history/HistoryStore.h"
#include <algorithm>
#include <numeric>

// Times and record numbers in the usual form have no text in a pool and are written anew from
// TimeMs and Uuid. Other times have a pool of their own, so their numbers mean nothing in Texts.
QString THistoryStore::Text(const THistoryRecord& r, TRecordText t) const
{
    if (t == TRecordText::Id && r[t] == THistoryRecord::CanonicalId)
        return QString::fromStdString(RecordIdText(r.Uuid));
    if (t != TRecordText::Time)
        return Texts.Text(r[t]);
    if (r[t] == THistoryRecord::CanonicalTime)
        return QString::fromStdString(CanonicalRecordTime(r.TimeMs));
    return Times.Text(r[t]);
}

// The room is reckoned from the first batch: 1000 records in the first quarter of the file reserve
// 1000 * 4 * 1.05 + 16 = 4216 places.
void THistoryStore::Add(THistoryBatch&& batch)
{
    Texts.AddAll(batch.NewTexts, batch.NewFolded);
    Times.AddAll(batch.NewTimes);
    // Room for the whole file at once, as the first piece foretells it: a million records are not
    // copied again and again as they come.
    if (Records.empty() && !batch.Last && batch.BytesRead > 0 && batch.BytesTotal > batch.BytesRead)
        Records.reserve(size_t(double(batch.Records.size()) * double(batch.BytesTotal) / double(batch.BytesRead) * 1.05) + 16);
    Records.insert(Records.end(), batch.Records.begin(), batch.Records.end());
    Damaged += batch.Damaged;
    for (TDamagedLine& d : batch.DamagedLines)
        if (int(DamagedLines.size()) < DamagedLinesKept)
            DamagedLines.push_back(std::move(d));
    BytesRead = batch.BytesRead;
    BytesTotal = batch.BytesTotal;
    if (batch.Last) {
        NewestFirst = std::move(batch.NewestFirst);
        BeingWritten = batch.BeingWritten;
        Error = batch.Error;
        Cancelled = batch.Cancelled;
        Lines = batch.Lines;
        Complete = true;
    }
}

std::vector<int> THistoryStore::Rows(const QString& filter) const
{
    // An order that does not cover all records would hide some, so the file's order is used
    // instead.
    if (!Complete || NewestFirst.size() != Records.size())
        return RowsFrom(0, filter);
    return Filtered(NewestFirst, filter);
}

std::vector<int> THistoryStore::RowsFrom(int first, const QString& filter) const
{
    // With 10 records and first 7 this gives 7, 8, 9; a first past the end gives an empty list.
    std::vector<int> all(Records.size() - std::min(Records.size(), size_t(std::max(first, 0))));
    std::iota(all.begin(), all.end(), first);
    return Filtered(std::move(all), filter);
}

std::vector<int> THistoryStore::Filtered(std::vector<int> records, const QString& filter) const
{
    const QString needle = filter.trimmed();
    if (needle.isEmpty())
        return records;
    // The pool is searched once, giving one mark per text, so a record costs only a few lookups
    // however often its texts recur.
    const std::vector<bool> hit = Texts.Containing(TTextPool::Fold(needle.toStdString()));
    static const TRecordText searched[] = {TRecordText::Serial,      TRecordText::WorkOrder,   TRecordText::Technician,
                                           TRecordText::Port,        TRecordText::Application, TRecordText::Installed,
                                           TRecordText::Carried};
    const auto matches = [&](int at) {
        const THistoryRecord& r = Records[size_t(at)];
        for (TRecordText t : searched) {
            const int id = r[t];
            // Absent and null members have negative numbers, which must not be used as an index.
            if (id >= 0 && hit[size_t(id)])
                return true;
        }
        return false;
    };
    records.erase(std::remove_if(records.begin(), records.end(), [&](int at) { return !matches(at); }), records.end());
    return records;
}
