/*
 * Judges a finished write by reading the start of the image back from the radio and comparing it
 * with the image in memory. CheckReadBack yields one of four outcomes, and WrittenLines turns that
 * outcome into the lines shown. Both ask ReadBackPossible, so an image with an empty first block
 * is neither queried nor given a line about the check.
 */
#include "core/update/ReadBackCheck.h"
#include "core/update/BlockTransfer.h"
#include "core/update/BootSequence.h"
#include "core/update/Container.h"
#include "core/update/ReplyWait.h"
#include "core/update/StatusTexts.h"
#include "core/link/LinkState.h"
#include <cstring>

const char* ReadBackWord(TReadBack readBack)
{
    switch (readBack) {
    case TReadBack::Match:
        return "match";
    case TReadBack::Differs:
        return "differs";
    case TReadBack::NoAnswer:
        return "no answer";
    case TReadBack::NotChecked:
        break;
    }
    return "not checked";
}

bool ReadBackPossible()
{
    return !IsEmptyBlock(0);
}

TReadBackResult CheckReadBack(const std::function<bool()>& giveUp)
{
    TReadBackResult result;
    if (!ReadBackPossible())
        return result;
    ArmReply(DeviceInfoReplySize);
    SendBytes(ReadCommand, sizeof ReadCommand);
    StartReplyCountdown();
    const TReplyWaitEnd end = WaitForReply(giveUp);
    if (end == TReplyWaitEnd::GivenUp) {
        // Nobody judges a late answer now: its bytes must not be taken for anything.
        ArmReply(0);
        // Stops the countdown as well, so it cannot expire for a question already dropped.
        ReplyTimeout = 0;
        return result;
    }
    if (end == TReplyWaitEnd::TimedOut) {
        result.Outcome = TReadBack::NoAnswer;
        return result;
    }
    std::uint8_t held[DeviceInfoReplySize];
    // The copy keeps ReplyBuffer as received, since UnscrambleInfoBlock works on the bytes it is
    // given.
    std::memcpy(held, ReplyBuffer, sizeof held);
    UnscrambleInfoBlock(held);
    result.Answered = true;
    result.Texts = DeviceInfoTexts(held);
    result.Outcome = std::memcmp(held, ImageBuffer, sizeof held) == 0 ? TReadBack::Match : TReadBack::Differs;
    return result;
}

std::vector<std::string> WrittenLines(const TReadBackResult& check, TCheckEnded endedBy)
{
    // A radio that differs gets the failure lines alone, none of the success lines below.
    if (check.Outcome == TReadBack::Differs)
        return {StatusText::CheckDiffers, StatusText::WriteFailed};
    std::vector<std::string> lines(std::begin(StatusText::Loaded), std::end(StatusText::Loaded));
    switch (check.Outcome) {
    case TReadBack::Match: {
        const TDeviceInfoTexts& t = check.Texts;
        if (t.ApplicationKnown && t.VersionKnown)
            lines.push_back("Checked: the radio reports " + t.ApplicationName + " " + t.VersionName + ".");
        else
            lines.push_back(StatusText::CheckedNoVersion);
        break;
    }
    case TReadBack::NoAnswer:
        lines.push_back(StatusText::CheckNoAnswer);
        break;
    case TReadBack::NotChecked:
        // Without a block 0 to compare no check was started, so none is reported as stopped.
        if (ReadBackPossible())
            lines.push_back(endedBy == TCheckEnded::PortLost ? StatusText::CheckPortLost : StatusText::CheckStopped);
        break;
    case TReadBack::Differs:
        break;
    }
    return lines;
}
