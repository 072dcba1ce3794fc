// A test main with the program's own application object, so that its title and error handling hold.
#pragma once
#include "gui/TavroApplication.h"
#include <QStandardPaths>
#include <QTest>

#define TAVRO_TEST_MAIN(TestClass)                    \
    int main(int argc, char** argv)                   \
    {                                                 \
        TTavroApplication app(argc, argv);            \
        QStandardPaths::setTestModeEnabled(true);     \
        TestClass test;                               \
        return QTest::qExec(&test, argc, argv);       \
    }
