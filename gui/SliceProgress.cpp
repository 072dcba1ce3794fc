/*
 * Handles pending window events from within the job's own loop, which must stop when Step returns
 * false.
 */
#include "gui/SliceProgress.h"
#include <QCoreApplication>
#include <QProgressDialog>

TSliceProgress::TSliceProgress(QWidget* parent, const QString& what, int total)
    : dialog(std::make_unique<QProgressDialog>(what, QStringLiteral("Cancel"), 0, std::max(total, 1), parent))
{
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(500);
    // Reaching the maximum would otherwise reset and hide the dialog before its owner destroys it.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    sinceEvents.start();
}

TSliceProgress::~TSliceProgress() = default;

bool TSliceProgress::Step(int done)
{
    // A few dozen times a second: often enough to answer, rarely enough to cost nothing.
    if (sinceEvents.elapsed() >= 30) {
        dialog->setValue(std::min(done, dialog->maximum()));
        QCoreApplication::processEvents();
        // Restarted after the events, so the time they took does not count towards the next 30 ms.
        sinceEvents.restart();
    }
    return !dialog->wasCanceled();
}
