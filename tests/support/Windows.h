// The windows of the program that CreateWindows started, as the tests and benchmarks reach them.
#pragma once
#include "gui/MainWindow.h"
#include "gui/PortDialog.h"
#include "gui/Startup.h"
#include "gui/UpdaterWindow.h"
#include "core/link/Comm.h"
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

inline TMainWindow* TheMainWindow()
{
    return StartedMainWindow();
}

inline TPortDialog* ThePortDialog()
{
    return StartedMainWindow() ? StartedMainWindow()->portDialog : nullptr;
}

inline TUpdaterWindow* TheUpdaterWindow()
{
    return StartedMainWindow() ? StartedMainWindow()->updaterWindow : nullptr;
}

// Until the port's opening (which runs in the background) has ended and its outcome been handled:
// false when it is still under way after ms.
inline bool PortOpeningEnded(int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (TheMainWindow()->comm->Opening() && clock.elapsed() < ms) {
        QEventLoop pass;
        QTimer::singleShot(5, &pass, &QEventLoop::quit);
        pass.exec();
    }
    return !TheMainWindow()->comm->Opening();
}
