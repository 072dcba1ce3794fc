/*
 * Sets up a whole update around a simulated radio: a temporary program folder whose program file
 * carries the image, the radio, the message box catcher and the program's windows. The constructor
 * prepares the files; Start plugs the radio in, writes RADIO.INI and shows the main window;
 * WithUpdaterWindow then runs a test's script with the updater window up. Lines and
 * FlashHoldsImage tell afterwards what the window said and what the radio holds. Unplug and Replug
 * take turns, with plugged and pluggedPort remembering the state.
 */
#include "tests/support/UpdaterRig.h"
#include "core/link/LinkState.h"
#include "core/update/TavroConstants.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "gui/UpdaterWindow.h"
#include "tests/support/Windows.h"
#include "tools/pack/PackContainer.h"
#include "tools/radio/RadioLine.h"
#include <QAction>
#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

const QStringList SuccessLines = {
    QStringLiteral("Sending new Tavro firmware..."), QStringLiteral("New Firmware is loaded."),
    QStringLiteral("Finished..."), QStringLiteral("Disconnect RS232 link from device"),
    QStringLiteral("and restart device to verify operation."), QStringLiteral("Repeat programming if required.")};
const QString CheckedTavro = QStringLiteral("Checked: the radio reports TAVRO 2.10.4.");
// Must stay below SuccessLines and CheckedTavro: constants in one source file are set up in the
// order they stand.
const QStringList CheckedLines = SuccessLines + QStringList{CheckedTavro};
const QString CheckedUnnamed = QStringLiteral("Checked: the radio holds what was written.");
const QStringList FailedLines = {QStringLiteral("Sending new Tavro firmware..."),
                                 QStringLiteral("Program write failed - please repeat")};

QByteArray SmallImage(int size)
{
    QByteArray image(size, 0);
    // Remainders run from 0 to 250, so no patterned byte is 0xFF, and i / 1024 shifts the pattern
    // from block to block.
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 31 + i / 1024) % 251);
    // Blocks 1 and 4 become blank, as far as the image reaches: one of 4500 bytes gets 404 bytes
    // of 0xFF from 4096 on.
    for (int block : {1, 4})
        if (block * 1024 < size)
            image.replace(block * 1024, std::min(1024, size - block * 1024), QByteArray(std::min(1024, size - block * 1024), char(0xFF)));
    return image;
}

TUpdaterRig::TUpdaterRig(const QByteArray& image, const TRadioOptions& options)
    : Image(image), Folder(std::make_unique<TTestFolder>()), Radio(std::make_unique<TVirtualRadio>(options))
{
    ResetModuleState();
    const std::vector<std::uint8_t> plain(image.begin(), image.end());
    const std::vector<std::uint8_t> container = pack::MakeContainer(plain, TavroImageKey1, TavroImageKey2);
    Folder->WriteProgramFile(QByteArray(5000, 'p') +
                             QByteArray(reinterpret_cast<const char*>(container.data()), static_cast<int>(container.size())));
    Catcher = std::make_unique<TMessageBoxCatcher>();
}

TUpdaterRig::~TUpdaterRig()
{
    // The windows go first, while the radio and the folder they work with still exist.
    DestroyWindows();
    Radio.reset();
    Catcher.reset();
    Folder.reset();
}

QString TUpdaterRig::HistoryPath() const
{
    return Folder->Path(QStringLiteral("history.jsonl"));
}

QString TUpdaterRig::LinkPath() const
{
#ifdef _WIN32
    // The system's own name of the first null-modem pair's end.
    return Radio->SlavePath().isEmpty() ? QStringLiteral("COM1") : Radio->SlavePath();
#else
    return Folder->Path(QStringLiteral("radio-link"));
#endif
}

void TUpdaterRig::Unplug()
{
    Radio->DropLink();
#ifndef _WIN32
    // Removing the name makes the port vanish for anyone who opens it again.
    QFile::remove(pluggedPort == 0 ? LinkPath() : Folder->Path(QStringLiteral("absent")));
#endif
    plugged = false;
}

// Port 0 is the name behind COM1, any other the one behind COM2. Fails when the radio is still
// plugged in, so Unplug has to come first.
bool TUpdaterRig::Replug(int port)
{
    if (plugged)
        return false;
    Radio->UsePair(port);
    if (!Radio->Start())
        return false;
    pluggedPort = port;
#ifdef _WIN32
    plugged = true;
#else
    const QString at = port == 0 ? LinkPath() : Folder->Path(QStringLiteral("absent"));
    QFile::remove(at);
    // The settings keep naming the link while its target may be a new pseudo-terminal each time.
    // QFile::link does not replace an existing entry, hence the removal before it.
    plugged = QFile::link(Radio->SlavePath(), at);
#endif
    return plugged;
}

bool TUpdaterRig::Start()
{
    if (!Replug())
        return false;
#ifdef _WIN32
    // COM1 is the first pair's end; COM2, the second pair's, is pulled out: never there.
    TRadioLine second;
    second.Pair = 1;
    second.Unplug();
    // CommsPort counts from 0, so COM3 is written as 2.
    Folder->WriteIni("[Setup]\nCommsPort=" + QByteArray::number(LinkPath().mid(3).toInt() - 1) + "\n[Record]\nFile=history.jsonl\n");
#else
    Folder->WriteIni("[Setup]\nCommsPort=0\n[Ports]\nCOM1=" + LinkPath().toLocal8Bit() + "\nCOM2=" +
                     Folder->Path(QStringLiteral("absent")).toLocal8Bit() + "\n[Record]\nFile=history.jsonl\n");
#endif
    CreateWindows();
    TheMainWindow()->show();
    return PortOpeningEnded() && PortOpen;
}

void TUpdaterRig::WithUpdaterWindow(const std::function<void()>& script)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        std::fprintf(stderr, "the updater window was still up two minutes after it was opened\n");
        std::abort();
    });
    // Started before the script: a step that hangs is caught as well as a close that does.
    watchdog.start(120000);
    // Queued before the trigger so that the script runs in the event loop the window keeps going.
    // It is captured by reference and must therefore run before this function returns.
    QTimer::singleShot(0, TheUpdaterWindow(), [&] {
        script();
        if (TheUpdaterWindow()->isVisible())
            TheUpdaterWindow()->close();
    });
    TheMainWindow()->updateAction->trigger();
}

QStringList TUpdaterRig::Lines() const
{
    // With no text this is a list of one empty string, not an empty list.
    return TheUpdaterWindow()->statusLines->toPlainText().split(QLatin1Char('\n'));
}

bool TUpdaterRig::FlashHoldsImage() const
{
    const QByteArray flash = Radio->Flash();
    for (int at = 0; at < Image.size(); at += 1024) {
        // The last block is filled up with 0xFF: of 2500 bytes, the third block holds 452 and gets
        // 572 more.
        const QByteArray want = Image.mid(at, 1024) + QByteArray(std::max(0, at + 1024 - int(Image.size())), char(0xFF));
        // Blank blocks are passed over, whatever the flash holds there.
        if (want != QByteArray(1024, char(0xFF)) && flash.mid(at, 1024) != want)
            return false;
    }
    return true;
}
