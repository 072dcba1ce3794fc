// Waits for the reply collector while the program keeps handling its events.
#pragma once

// Returns true when the reply is complete, false when it timed out. The time-out is
// tested first in each pass, so a reply completed in the pass that times out counts as late.
// Relies on Timer1 running: its ticks count the time-out down and end each blocking pass.
bool WaitForReply();

// One pass of every pending event, never blocking.
void HandlePendingMessages();
