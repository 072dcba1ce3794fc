/*
 * Builds the three windows, runs the event loop and tears them down again. Form1 comes first
 * because the dialogs take it as their parent.
 */
#include "Startup.h"
#include "TavroApplication.h"
#include "Unit1.h"
#include "Unit15.h"
#include "unit11.h"

void CreateWindows()
{
    Form1 = new TForm1();
    Form15 = new TForm15(Form1);
    Form11 = new TForm11(Form1);
}

void DestroyWindows()
{
    delete Form1; // deletes the dialogs with it
    Form1 = nullptr;
    Form15 = nullptr;
    Form11 = nullptr;
}

int RunTavroUpdater(int argc, char** argv)
{
    TTavroApplication app(argc, argv);
    CreateWindows();
    Form1->show();
    const int rc = app.exec();
    // Runs while app still exists, as widgets need it.
    DestroyWindows();
    return rc;
}
