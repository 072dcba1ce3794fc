// The whole program against a virtual radio, as the update tests drive it: a program folder whose
// program file carries a container, RADIO.INI mapping COM1 to the radio (and the history into the
// folder), the windows, and a catcher for message boxes. COM2 maps to a device that is never there.
#pragma once
#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/TestFolder.h"
#include "tools/radio/VirtualRadio.h"
#include <QByteArray>
#include <QStringList>
#include <functional>
#include <memory>

class TUpdaterRig {
public:
    // The image carried; the radio starts switched off.
    TUpdaterRig(const QByteArray& image, const TRadioOptions& options);
    ~TUpdaterRig();

    // Creates and shows the windows; false when the radio's port did not open. COM1 is mapped to
    // a link in the program folder that points at the radio's terminal.
    bool Start();
    // The adapter pulled out: the radio's terminal and the link are gone.
    void Unplug();
    // Plugged back in: a new terminal behind the same link. Where (port 1, the second port) is
    // COM2 instead: on Linux the path that RADIO.INI maps COM2 to, on Windows the second
    // null-modem pair.
    bool Replug(int port = 0);
    bool Plugged() const { return plugged; }
    QString LinkPath() const;
    // The window's records go here ([Record] File= of the rig's RADIO.INI).
    QString HistoryPath() const;

    // Opens the updater from the menu, runs the script inside its modal loop, then closes it.
    // A window that is still up two minutes after it was opened is a hang: the test process is stopped.
    void WithUpdaterWindow(const std::function<void()>& script);

    QStringList Lines() const; // the updater's status area
    // Every block of the image that is not all 0xFF is in the radio's flash.
    bool FlashHoldsImage() const;

    QByteArray Image;
    std::unique_ptr<TTestFolder> Folder;
    std::unique_ptr<TVirtualRadio> Radio;
    std::unique_ptr<TMessageBoxCatcher> Catcher;

private:
    bool plugged = false;
    int pluggedPort = 0;
};

extern const QStringList SuccessLines;
extern const QStringList FailedLines;
// The check's line for an image that names TAVRO 2.10.4, and the success lines with it.
extern const QString CheckedTavro;
extern const QStringList CheckedLines;
// The check's line for an image without a name and version.
extern const QString CheckedUnnamed;
// A deterministic image of the given size whose blocks 1 and 4 are all 0xFF.
QByteArray SmallImage(int size);
