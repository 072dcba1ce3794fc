// After the last block the bootloader still listens: the identification's read, sent once more,
// returns what the radio now holds where block 0 went, and that must be the image's first 256 bytes.
// The acknowledgements are only an 8-bit sum per block; this is the radio's own word.
#pragma once
#include "core/update/DeviceInfo.h"
#include <functional>
#include <string>
#include <vector>

enum class TReadBack {
    NotChecked, // block 0 was not written, or the check was ended before the answer
    Match,
    Differs,
    NoAnswer, // no whole answer within the time-out
};

// As the record says it: "match", "differs", "no answer", "not checked".
const char* ReadBackWord(TReadBack readBack);

struct TReadBackResult {
    TReadBack Outcome = TReadBack::NotChecked;
    bool Answered = false;   // the answer came whole (Match or Differs)
    TDeviceInfoTexts Texts;  // what the radio reports there, when answered
};

// Block 0 of the image in ImageBuffer is sent by a write, so there is something to compare.
bool ReadBackPossible();

// Call right after every block was acknowledged, in state 6 with the boot timer running and the
// wait scope held. giveUp is asked on every pass of the wait (at least every 10 ms); true ends the
// check at once as not checked, and leaves the collector disarmed.
TReadBackResult CheckReadBack(const std::function<bool()>& giveUp);

// Why a check was ended early, in the line that says so.
enum class TCheckEnded { Stopped, PortLost };

// The lines shown after "Sending new Tavro firmware..." for a write whose blocks were all
// acknowledged: the success lines and the check's line, or the failure for a radio that differs.
std::vector<std::string> WrittenLines(const TReadBackResult& check, TCheckEnded endedBy = TCheckEnded::Stopped);
