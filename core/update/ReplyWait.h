// Waits for the reply collector while the program keeps handling its events, and the one rule for
// what may happen while such a wait is in progress.
//
// A wait handles events in a nested loop, so every handler of the program can run inside it. The
// rule: while a wait is in progress nothing starts another wait, re-arms or resets the collector,
// stops the timer that counts its time-out, closes or reopens the port, or shows the updater anew.
// Handlers ask WaitInProgress(); what must not start now is either refused (a second wait) or put
// off with AfterWaits (a close, a port change), which runs it once every wait has returned. Two
// windows also remember a close asked for meanwhile: the updater (closeWantedFor, and its stop
// question during the transfer) and the main window (closeAfterDialog, while a dialog is up).
#pragma once
#include <functional>

class QObject;

// Returns true when the reply is complete, false when it timed out. The time-out is
// tested first in each pass, so a reply completed in the pass that times out counts as late.
// Relies on the 10 ms boot timer running: its ticks count the time-out down and end each blocking pass.
bool WaitForReply();

// The same, but giveUp is asked after every pass and ends the wait when it says so.
enum class TReplyWaitEnd { Complete, TimedOut, GivenUp };
TReplyWaitEnd WaitForReply(const std::function<bool()>& giveUp);

// Passes that waits' loops have made so far: a wait that blocks makes one per event that comes,
// one that spins thousands a second. For tests, which look at the rate while nothing happens.
long long WaitPasses();

// One pass of every pending event, never blocking.
void HandlePendingMessages();

// Held by a handler from arming the collector until it has judged the reply. The owner tells
// whose wait it is (the updater window's showing number); waits never overlap.
class TWaitScope {
public:
    explicit TWaitScope(int owner);
    ~TWaitScope();
    TWaitScope(const TWaitScope&) = delete;
    TWaitScope& operator=(const TWaitScope&) = delete;

private:
    int previousOwner;
};

bool WaitInProgress();
// How many waits are in progress at once; the rule keeps it at one at most.
int WaitDepth();
// The owner of the wait in progress, or -1 when none is.
int WaitOwner();

// Runs the action from the event loop once no wait is in progress (at the next pass when none
// is). Dropped if the context object is gone by then.
void AfterWaits(QObject* context, std::function<void()> action);

// Back to no wait and nothing put off; for tests.
void ResetWaitRule();
