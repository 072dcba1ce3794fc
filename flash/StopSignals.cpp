/*
 * Keeps the number of the last stop signal for ordinary code: the handler just stores it, and
 * TakeStopSignal turns it into an exit status and clears it.
 */
#include "flash/StopSignals.h"
#include "flash/FlashOptions.h"
#include <csignal>

namespace {
volatile std::sig_atomic_t Pending = 0;

void OnSignal(int number)
{
    Pending = number;
}
} // namespace

void InstallStopSignals()
{
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#ifdef SIGHUP
    std::signal(SIGHUP, OnSignal);
#endif
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int TakeStopSignal()
{
    const int number = Pending;
    Pending = 0;
    switch (number) {
    case 0: return 0;
    case SIGTERM: return ExitTerminated;
#ifdef SIGHUP
    case SIGHUP: return ExitHangUp;
#endif
    // SIGINT is the installed signal that lands here.
    default: return ExitInterrupted;
    }
}
