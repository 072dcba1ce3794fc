// How long the blocks still to send take on the wire at 9600 baud.
#pragma once

constexpr int WritePacketSize = 1031;
constexpr double WireSecondsPerByte = 10.0 / 9600.0; // start bit, 8 data bits, stop bit

// Wire time of the given number of write packets and their one-byte acknowledgements.
double WireSecondsForPackets(int packets);
// "m:ss" for a number of seconds, rounded up so that a transfer never shows "0:00" early.
const char* FormatMinutesSeconds(double seconds, char* out, int outSize);
