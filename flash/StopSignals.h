// The signals that stop tavro-flash politely (Ctrl-C, SIGTERM, SIGHUP), and a closed pipe that
// must never kill it.
#pragma once

// Installs the handlers; SIGPIPE is ignored so that a write to a closed pipe fails instead.
void InstallStopSignals();
// The exit status asked for by the last signal (130, 143 or 129), or 0; clears it.
int TakeStopSignal();
