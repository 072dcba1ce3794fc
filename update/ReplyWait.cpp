#include "ReplyWait.h"
#include "BootSequence.h"
#include <QCoreApplication>
#include <QEventLoop>

void HandlePendingMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool WaitForReply()
{
    if (ReplyExpected == 0)
        return true;
    for (;;) {
        // Blocking until the next event keeps the processor idle for the seconds a reply takes.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (ReplyTimedOut)
            return false;
        if (ReplyExpected == 0)
            return true;
    }
}
