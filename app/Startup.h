#pragma once

// Creates the windows in start-up order: the main window (which opens the saved port), the port
// dialog, then the updater window (which loads the container).
void CreateWindows();
// Deletes them again; the main window owns the other two.
void DestroyWindows();

// Start-up in its order: title, windows, then the message loop until the main window closes.
int RunTavroUpdater(int argc, char** argv);
