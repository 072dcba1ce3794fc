/*
 * Turns packets still to send into seconds and seconds into m:ss text: 10 packets take 10.75 s,
 * shown as 0:11.
 */
#include "core/update/TimeLeft.h"
#include <cmath>
#include <cstdio>

double WireSecondsForPackets(int packets)
{
    return packets <= 0 ? 0.0 : packets * (WritePacketSize + 1) * WireSecondsPerByte;
}

const char* FormatMinutesSeconds(double seconds, char* out, int outSize)
{
    const long total = seconds <= 0 ? 0 : static_cast<long>(std::ceil(seconds));
    std::snprintf(out, static_cast<std::size_t>(outSize), "%ld:%02ld", total / 60, total % 60);
    return out;
}
