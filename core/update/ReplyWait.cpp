#include "core/update/ReplyWait.h"
#include "core/link/LinkState.h"
#include "core/update/BootSequence.h"
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <utility>
#include <vector>

namespace {
int Depth = 0;
int Owner = -1;
long long Passes = 0;
struct TPutOff {
    QPointer<QObject> Context;
    std::function<void()> Action;
};
std::vector<TPutOff> PutOff;

void Schedule(QObject* context, std::function<void()> action)
{
    QTimer::singleShot(0, context, std::move(action));
}

void RunPutOff()
{
    std::vector<TPutOff> due;
    due.swap(PutOff);
    for (TPutOff& p : due)
        if (p.Context)
            Schedule(p.Context, std::move(p.Action));
}
} // namespace

void HandlePendingMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool WaitForReply()
{
    return WaitForReply(nullptr) == TReplyWaitEnd::Complete;
}

TReplyWaitEnd WaitForReply(const std::function<bool()>& giveUp)
{
    if (ReplyExpected == 0)
        return TReplyWaitEnd::Complete;
    for (;;) {
        // Blocking until the next event keeps the processor idle for the seconds a reply takes.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        ++Passes;
        if (ReplyTimedOut) {
            // A reply that is whole by now came late (the program was held up, the time-out counted
            // in one go): the caller may still take it, and the trace must not call it missing.
            if (LinkTrace)
                LinkTrace(ReplyExpected == 0 ? TLinkTrace::ReplyLate : TLinkTrace::ReplyTimedOut, nullptr, ReplyLength);
            return TReplyWaitEnd::TimedOut;
        }
        if (ReplyExpected == 0)
            return TReplyWaitEnd::Complete;
        if (giveUp && giveUp())
            return TReplyWaitEnd::GivenUp;
    }
}

TWaitScope::TWaitScope(int owner) : previousOwner(Owner)
{
    ++Depth;
    Owner = owner;
}

TWaitScope::~TWaitScope()
{
    Owner = previousOwner;
    if (--Depth == 0)
        RunPutOff();
}

long long WaitPasses()
{
    return Passes;
}

bool WaitInProgress()
{
    return Depth > 0;
}

int WaitDepth()
{
    return Depth;
}

int WaitOwner()
{
    return Depth > 0 ? Owner : -1;
}

void AfterWaits(QObject* context, std::function<void()> action)
{
    if (Depth == 0)
        Schedule(context, std::move(action));
    else
        PutOff.push_back({context, std::move(action)});
}

void ResetWaitRule()
{
    Depth = 0;
    Owner = -1;
    PutOff.clear();
}
