/*
 * Hands control to RunTavroUpdater and returns its result as exit code.
 */
#include "gui/Startup.h"

int main(int argc, char** argv)
{
    return RunTavroUpdater(argc, argv);
}
