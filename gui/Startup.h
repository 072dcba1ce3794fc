#pragma once

class TMainWindow;

// Creates the windows in start-up order: the main window (which opens the saved port), the port
// dialog, then the updater window (which loads the container). The main window owns the other two.
TMainWindow* CreateWindows();
// The main window that CreateWindows made, until DestroyWindows; null before and after.
TMainWindow* StartedMainWindow();
// Deletes the windows again.
void DestroyWindows();

// Start-up in its order: title, windows, then the message loop until the main window closes.
int RunTavroUpdater(int argc, char** argv);
