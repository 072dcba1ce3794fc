#include "gui/TavroApplication.h"
#include <QMessageBox>

static const char* const Title = "Corvane VHF transceiver";

TTavroApplication::TTavroApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // Not the display name: Qt would append that to every window caption.
    setApplicationName(QString::fromLatin1(Title));
}

bool TTavroApplication::notify(QObject* receiver, QEvent* event)
{
    // Handlers catch their own errors; this is the last line so that Qt never sees one.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromUtf8(e.what())); // our messages are built in UTF-8
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error"));
    }
    return false;
}

QString ApplicationTitle()
{
    return QString::fromLatin1(Title);
}

void ShowErrorBox(const QString& message)
{
    QString text = message;
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok);
    box.exec();
}

void ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok);
    box.exec();
}

QFont WindowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
    font.setPixelSize(11); // 8 point at 96 dpi, as the layout was drawn
    return font;
}

