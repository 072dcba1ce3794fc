// Closes the program's modal message boxes during a test and remembers what they said.
#pragma once
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>

struct TCaughtBox {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon;
};

class TMessageBoxCatcher : public QObject {
public:
    TMessageBoxCatcher();
    QList<TCaughtBox> Boxes;
    // Runs while a box may be up: every message box shown meanwhile is recorded and closed with OK;
    // a question without OK is recorded and left for the test to answer.
    void Poll();

protected:
    void timerEvent(QTimerEvent*) override { Poll(); }
};
