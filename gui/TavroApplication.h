// The application object: its title, and the standard error box for errors that escape a handler.
#pragma once
#include <QApplication>
#include <QFont>
#include <exception>
#include <utility>

class TTavroApplication : public QApplication {
public:
    TTavroApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// "Corvane VHF transceiver": the title of every message box.
QString ApplicationTitle();

// Error icon, OK, the application's title, the message with a full stop added.
void ShowErrorBox(const QString& message);
// MS Sans Serif 8 point where it exists, a metric look-alike elsewhere.
QFont WindowFont();

// One text, an OK button and no icon.
void ShowMessage(const QString& text);

// Runs a handler; an error that escapes it goes to the error box and the program goes on.
template <class Handler>
void RunHandler(Handler&& handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromUtf8(e.what())); // our messages are built in UTF-8
    }
}
