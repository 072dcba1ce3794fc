#include "gui/Startup.h"
#include "gui/MainWindow.h"
#include "gui/PortDialog.h"
#include "gui/TavroApplication.h"
#include "gui/UpdaterWindow.h"

namespace {
// Kept only so that DestroyWindows (and a test) can reach what CreateWindows made; the windows
// themselves reach each other through the main window.
TMainWindow* started = nullptr;
}

TMainWindow* CreateWindows()
{
    started = new TMainWindow();
    auto* portDialog = new TPortDialog(*started->comm, started);
    auto* updaterWindow = new TUpdaterWindow(started);
    started->SetDialogs(portDialog, updaterWindow);
    return started;
}

TMainWindow* StartedMainWindow()
{
    return started;
}

void DestroyWindows()
{
    delete started; // deletes the dialogs with it
    started = nullptr;
}

int RunTavroUpdater(int argc, char** argv)
{
    TTavroApplication app(argc, argv);
    CreateWindows()->show();
    const int rc = app.exec();
    DestroyWindows();
    return rc;
}
