#pragma once

// Start-up in its order: title, main window, port dialog, updater window, then the message loop.
int RunTavroUpdater(int argc, char** argv);
