// What a test may need to know of the system it runs on.
#pragma once

// The Windows build runs under Wine, whose emulation differs from Windows in a few documented
// ways (a COM port that a second program may open, a file deleted while open).
bool UnderWine();
