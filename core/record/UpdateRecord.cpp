/*
 * Flattens one record and its context into a single JSON line. The version and application texts,
 * which are raw, pass through Record first, and each travels with its known flag where the record
 * has one. The fixed fields are added whatever their value, even an empty reason; the label fields
 * follow only when filled.
 */
#include "core/record/UpdateRecord.h"
#include "core/record/RadioText.h"
#include <QUuid>

namespace {
std::string Record(const std::string& raw)
{
    return RadioText(raw, TTextTarget::Record);
}
} // namespace

// Time and id are made here, at the call, so building the line twice for one record gives two
// different lines. To write the same line again, keep the text.
TJsonLine ResultRecord(const TUpdateRecord& r, const TRecordContext& c)
{
    TJsonLine line;
    line.Add("event", "result").Add("time", JsonTimeNow()).Add("port", c.Port.toStdString())
        .Add("device", c.Device.toStdString()).Add("source", c.Source).Add("schema", 1).Add("radio", r.Radio)
        .Add("status", r.Status).Add("result", r.Result).Add("reason", r.Reason.toStdString())
        .Add("blocks_written", r.BlocksWritten).Add("blocks_total", r.BlocksTotal).Add("seconds", r.Seconds, 1)
        .Add("carried", Record(c.Carried)).Add("carried_sha256", c.CarriedSha256)
        .AddKnown("application", r.ApplicationKnown, Record(r.Application))
        .AddKnown("installed", r.InstalledKnown, Record(r.Installed))
        .Add("read_back", ReadBackWord(r.ReadBack))
        .AddKnown("after", r.AfterKnown, Record(r.After))
        .Add("id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    if (!r.Labels.Serial.empty())
        line.Add("serial", r.Labels.Serial);
    if (!r.Labels.WorkOrder.empty())
        line.Add("work_order", r.Labels.WorkOrder);
    if (!r.Labels.Technician.empty())
        line.Add("technician", r.Labels.Technician);
    if (!r.Labels.Certificate.empty())
        line.Add("technician_certificate", r.Labels.Certificate);
    if (!r.Labels.CertificateKind.empty())
        line.Add("technician_certificate_kind", r.Labels.CertificateKind);
    return line;
}
