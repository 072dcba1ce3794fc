/*
 * A 5 ms timer looks through the top-level widgets, inside a message box's own event loop too, and
 * records and answers each visible box once.
 */
#include "tests/support/MessageBoxCatcher.h"
#include <QAbstractButton>
#include <QApplication>

TMessageBoxCatcher::TMessageBoxCatcher()
{
    startTimer(5);
}

void TMessageBoxCatcher::Poll()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || box->property("caught").toBool())
            continue;
        // Marked before the click, which can run other code and lead back into Poll.
        box->setProperty("caught", true);
        Boxes.append({box->windowTitle(), box->text(), box->icon()});
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else if (box->buttons().isEmpty())
            box->done(0);
    }
}
