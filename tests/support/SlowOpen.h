// Holds the opening of one device as a driver does that connects inside its open (a Bluetooth
// port whose partner is far away, a USB adapter whose driver is still starting): whichever thread
// opens that path waits, for a time or until let go. Linux only: the test program's own open()
// comes before the C library's for every library it loads, Qt SerialPort's included.
#pragma once
#include <QString>

// From now on each opening of path, or of the device that it links to at the time, waits ms before
// it goes on; ms < 0: until ReleaseOpenings. An empty path holds nothing.
void HoldOpenings(const QString& path, int ms);
// Every held opening goes on now, and those to come are not held.
void ReleaseOpenings();
// Openings that are held now, and that have been held since the program started.
int OpeningsHeldNow();
int OpeningsHeldSoFar();
// Whether the last opening of the path was made on the thread that called HoldOpenings.
bool LastOpeningOnHoldersThread();
