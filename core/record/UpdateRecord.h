// One radio's outcome as the shop keeps it: a "result" line of the JSON lines schema 1, the same
// whichever program wrote it (tavro-flash's --log, the window's history).
#pragma once
#include "core/record/JsonLine.h"
#include "core/record/RecordLabels.h"
#include "core/update/ReadBackCheck.h"
#include <QString>
#include <string>

struct TUpdateRecord {
    int Radio = 0;            // 1 for the first radio that greeted in a run; 0 when none did
    int Status = 0;           // tavro-flash's exit status for this radio
    const char* Result = "";  // "written", "failed", "identified", "stopped", ...
    QString Reason;
    int BlocksWritten = 0;    // acknowledged
    int BlocksTotal = 0;      // sent by a whole write (empty blocks are skipped)
    double Seconds = 0;
    bool Identified = false;
    bool ApplicationKnown = false;
    std::string Application;  // raw, as the radio holds it
    bool InstalledKnown = false;
    std::string Installed;    // raw: the version the radio reported before the write
    TRecordLabels Labels;     // which radio and who, where a person said so
    TReadBack ReadBack = TReadBack::NotChecked; // what the check after the write found
    bool AfterKnown = false;
    std::string After;        // raw: the version the radio reported in that check
};

// Where and by what the record was made, and the firmware it is about.
struct TRecordContext {
    const char* Source = "";  // "tavro-flash", "tavro-updater"
    QString Port;             // as given or chosen: "COM1", or a device path
    QString Device;           // what the port was mapped to
    std::string Carried;      // raw version
    std::string CarriedSha256;
};

// {"event":"result","time":...,"port":...,"device":...,"source":...,"schema":1,"radio":...};
// "serial", "work_order", "technician", "technician_certificate" and "technician_certificate_kind" only
// where they were given. Each call makes a new "id",
// random, so that records from any number of benches never share one.
TJsonLine ResultRecord(const TUpdateRecord& record, const TRecordContext& context);
