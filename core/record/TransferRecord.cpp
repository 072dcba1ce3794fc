/*
 * Builds the outcome part of an update's record in two steps: TransferRecord judges the write from
 * its outcome and the link's global reply state, then AddReadBack lays the later check over it.
 * Labels, seconds and the identification's findings are left at their defaults for others to fill
 * in.
 */
#include "core/record/TransferRecord.h"
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/update/BootSequence.h"
#include "core/update/StatusTexts.h"

TUpdateRecord TransferRecord(TTransferOutcome outcome, bool stoppedByUser, int packets, int packetsLeft)
{
    TUpdateRecord r;
    r.BlocksTotal = packets;
    r.BlocksWritten = packets - packetsLeft;
    // With 10 packets and 3 left, 7 are written and block 8 is the one named in the reason.
    const int block = r.BlocksWritten + 1; // the one on the wire when it ended
    switch (outcome) {
    case TTransferOutcome::NotActive:
    case TTransferOutcome::NoContainer:
        r.Status = 2;
        r.Result = "no container";
        r.Reason = QString::fromLatin1(StatusText::NoContainer);
        break;
    case TTransferOutcome::Written:
        r.Status = 0;
        r.Result = "written";
        break;
    case TTransferOutcome::Stopped:
    case TTransferOutcome::Failed:
        // The order of these tests decides the reason. A user's stop wins over everything, and a
        // lost port is asked about before a timeout, since a port that is gone gives no answers
        // either. Only when none of these holds is the first reply byte reported as a refusal.
        if (stoppedByUser) {
            r.Status = 130;
            r.Result = "stopped";
            r.Reason = QStringLiteral("stopped by the user after %1 of %2 blocks").arg(r.BlocksWritten).arg(packets);
        } else if (LinkPort && !LinkPort->Enabled()) {
            r.Status = 1;
            r.Result = "port lost";
            r.Reason = QStringLiteral("the port's device went away at block %1 of %2 (%3)").arg(block).arg(packets).arg(LinkPort->LostReason());
        } else if (ReplyTimedOut && ReplyExpected > 0) {
            r.Status = 1;
            r.Result = "no answer";
            r.Reason = QStringLiteral("block %1 of %2 not answered").arg(block).arg(packets);
        } else {
            r.Status = 1;
            r.Result = "failed";
            r.Reason = QStringLiteral("block %1 of %2 refused (0x%3)").arg(block).arg(packets).arg(ReplyBuffer[0], 2, 16, QLatin1Char('0'));
        }
        break;
    }
    return r;
}

void AddReadBack(TUpdateRecord* r, const TReadBackResult& check, TCheckEnded endedBy)
{
    r->ReadBack = check.Outcome;
    // A version counts as known only if the radio answered and its version text was read;
    // otherwise After is cleared.
    r->AfterKnown = check.Answered && check.Texts.VersionKnown;
    r->After = r->AfterKnown ? check.Texts.VersionName : std::string();
    switch (check.Outcome) {
    case TReadBack::Differs:
        r->Status = 1;
        r->Result = "failed";
        r->Reason = QStringLiteral("the check after the write read other data from the radio than was written");
        break;
    // Status and Result stay as the write left them; only the reason tells that the check brought
    // nothing.
    case TReadBack::NoAnswer:
        r->Reason = QStringLiteral("the radio did not answer the check after the write");
        break;
    case TReadBack::NotChecked:
        // Where no check was possible, its absence needs no explanation and the reason stays as it
        // was.
        if (ReadBackPossible())
            r->Reason = endedBy == TCheckEnded::PortLost ? QStringLiteral("the port's device went away during the check after the write")
                                                         : QStringLiteral("stopped during the check after the write");
        break;
    case TReadBack::Match:
        break;
    }
}
