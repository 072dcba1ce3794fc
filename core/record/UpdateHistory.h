// The window's part of the shop's record. What an identification found is kept until the update
// that follows takes it into its own record; a showing that ends without an update records the
// identification alone. Every update started ends in exactly one record.
#pragma once
#include "core/record/UpdateRecord.h"
#include "core/update/DeviceInfo.h"
#include <QString>
#include <functional>
#include <string>

class TUpdateHistory {
public:
    // Appends one line to the record; false with the reason in *why.
    using TWriter = std::function<bool(const std::string& line, QString* why)>;
    // The default appends to HistoryFilePath(), looked up at each record.
    explicit TUpdateHistory(TWriter writer = TWriter());
    void SetWriter(TWriter w) { writer = std::move(w); }

    // The identification query ended, whole (texts set) or not; blocksToWrite is what an update
    // of the firmware carried would send.
    void Identified(bool complete, const TDeviceInfoTexts& texts, int blocksToWrite, const TRecordContext& context);
    // An update ended: its one record, with what the identification before it found.
    bool Updated(TUpdateRecord record, const TRecordContext& context, QString* why);
    // The showing ended: an identification that no update took is recorded on its own, with
    // the labels that the window holds now.
    bool ShowingEnded(QString* why, const TRecordLabels& labels = TRecordLabels());
    // An identification waits for its record.
    bool Pending() const { return pending; }

private:
    bool Write(const TUpdateRecord& record, const TRecordContext& context, QString* why);

    TWriter writer;
    int radios = 0;
    bool pending = false;     // an identification no record holds yet
    TUpdateRecord identified; // what it found
    TRecordContext identifiedContext;
};
