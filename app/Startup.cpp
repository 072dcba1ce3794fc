#include "Startup.h"
#include "TavroApplication.h"
#include "Unit1.h"
#include "Unit15.h"
#include "unit11.h"
#include <memory>

int RunTavroUpdater(int argc, char** argv)
{
    TTavroApplication app(argc, argv);
    auto main = std::make_unique<TForm1>();
    Form1 = main.get();
    Form15 = new TForm15(Form1);
    Form11 = new TForm11(Form1);
    Form1->show();
    return app.exec();
}
