// The windows of the program that CreateWindows started, as the tests and benchmarks reach them.
#pragma once
#include "gui/MainWindow.h"
#include "gui/PortDialog.h"
#include "gui/Startup.h"
#include "gui/UpdaterWindow.h"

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
