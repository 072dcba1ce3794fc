/*
 * Holds at most one identification back until it is known whether an update follows. Identified
 * stores it, then either Updated merges it into the update's record or ShowingEnded writes it
 * alone; both clear the pending flag and end in Write, which hands one line to the writer.
 */
#include "core/record/UpdateHistory.h"
#include "core/record/HistoryFile.h"
#include "core/update/IdentificationQuery.h"

TUpdateHistory::TUpdateHistory(TWriter w) : writer(std::move(w))
{
    if (!writer)
        writer = [](const std::string& line, QString* why) { return AppendToHistory(HistoryFilePath(), line, why); };
}

void TUpdateHistory::Identified(bool complete, const TDeviceInfoTexts& texts, int blocksToWrite, const TRecordContext& context)
{
    // An earlier identification still waiting is written first, without labels, or the new one
    // would overwrite it.
    if (pending) {
        QString ignored; // a failure is told when the next record is written
        ShowingEnded(&ignored);
    }
    // Starting from a fresh record keeps the previous radio's versions and labels out of this one.
    identified = TUpdateRecord();
    identified.Radio = ++radios;
    identified.BlocksTotal = blocksToWrite;
    identified.Identified = complete;
    identified.Status = complete ? 0 : 5;
    identified.Result = complete ? "identified" : "not identified";
    identified.Reason = complete ? QString() : QString::fromLatin1(QueryFailedText);
    if (complete) {
        identified.ApplicationKnown = texts.ApplicationKnown;
        identified.Application = texts.ApplicationName;
        identified.InstalledKnown = texts.VersionKnown;
        identified.Installed = texts.VersionName;
    }
    identifiedContext = context;
    pending = true;
}

bool TUpdateHistory::Updated(TUpdateRecord record, const TRecordContext& context, QString* why)
{
    // The radio's number and findings come from the identification and replace whatever the caller
    // set; outcome, labels and context stay the caller's.
    record.Radio = identified.Radio;
    record.Identified = identified.Identified;
    record.ApplicationKnown = identified.ApplicationKnown;
    record.Application = identified.Application;
    record.InstalledKnown = identified.InstalledKnown;
    record.Installed = identified.Installed;
    pending = false;
    return Write(record, context, why);
}

bool TUpdateHistory::ShowingEnded(QString* why, const TRecordLabels& labels)
{
    if (!pending)
        return true;
    // Cleared before writing, so a failed write is reported once and not tried again.
    pending = false;
    identified.Labels = labels;
    return Write(identified, identifiedContext, why);
}

bool TUpdateHistory::Write(const TUpdateRecord& record, const TRecordContext& context, QString* why)
{
    return writer(ResultRecord(record, context).Text(), why);
}
