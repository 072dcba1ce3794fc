// tavro-virtual-radio: a Tavro on a pseudo-terminal, for trying the updater without a radio.
#include "tools/radio/VirtualRadio.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Pipe that carries a signal into the event loop: OnSignal writes to index 1 and a notifier in
// main watches index 0. Both stay -1 until pipe succeeds, and the handlers are installed only
// after that, so OnSignal never writes to an unopened descriptor.
static int signalPipe[2] = {-1, -1};

// Runs in signal context, where neither Qt nor stdio may be called. write is allowed there, so the
// handler only sends a byte and leaves the quitting to the notifier in main.
static void OnSignal(int)
{
    // The value does not matter, as nobody reads it back: the pipe becoming readable is the whole
    // message.
    const char c = 1;
    (void)!::write(signalPipe[1], &c, 1);
}

int main(int argc, char** argv)
{
    // Declared before the radio, so it is destroyed after it: the radio's timers need the
    // application for their whole life.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavro-virtual-radio"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A virtual Corvane Tavro on a pseudo-terminal.\n\n"
        "It publishes the terminal's device as a symbolic link at LINK, switches itself on (\"OK\" and a\n"
        "carriage return, then a status frame every second) and serves its bootloader when it is sent\n"
        "ESC ESC \"PROG\": it answers \"#\", returns 256 bytes of its flash for 'R' and an address, and\n"
        "checks, stores and acknowledges 'W' packets with a carriage return.\n\n"
        "Map the link in RADIO.INI beside the updater, e.g.\n  [Ports]\n  COM1=/tmp/tavro-radio\n\n"
        "Standard input takes commands, one a line: on, off, drop, save FILE, quit."));
    parser.addHelpOption();
    const QCommandLineOption link(QStringLiteral("link"), QStringLiteral("Path of the symbolic link to the terminal."), QStringLiteral("LINK"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Installed application name, 5 characters (TAVRO)."), QStringLiteral("NAME"), QStringLiteral("TAVRO"));
    const QCommandLineOption version(QStringLiteral("firmware-version"), QStringLiteral("Installed version, 6 characters (1.00.0)."), QStringLiteral("VERSION"), QStringLiteral("1.00.0"));
    const QCommandLineOption off(QStringLiteral("off"), QStringLiteral("Start switched off."));
    const QCommandLineOption paced(QStringLiteral("paced"), QStringLiteral("Pace every byte at 9600 baud, ten bit times a byte."));
    const QCommandLineOption refuse(QStringLiteral("refuse-at"), QStringLiteral("Refuse the K-th write packet."), QStringLiteral("K"));
    const QCommandLineOption silent(QStringLiteral("silent-at"), QStringLiteral("Never answer the K-th write packet."), QStringLiteral("K"));
    const QCommandLineOption drop(QStringLiteral("drop-at"), QStringLiteral("Drop the link at the K-th write packet."), QStringLiteral("K"));
    const QCommandLineOption misstore(QStringLiteral("misstore-at"), QStringLiteral("Acknowledge the K-th write packet but store one of its bytes wrong."), QStringLiteral("K"));
    const QCommandLineOption silentAfterWrite(QStringLiteral("silent-after-write"), QStringLiteral("Never answer a read command once a block has been written."));
    const QCommandLineOption shortRead(QStringLiteral("short-read"), QStringLiteral("Answer the read command with only N bytes."), QStringLiteral("N"));
    const QCommandLineOption noHash(QStringLiteral("no-hash"), QStringLiteral("Never answer the program command."));
    const QCommandLineOption noise(QStringLiteral("noise"), QStringLiteral("Line noise just before each greeting."));
    const QCommandLineOption regreetBoot(QStringLiteral("regreet-in-boot"), QStringLiteral("Greet again after answering the read command."));
    const QCommandLineOption regreet(QStringLiteral("regreet-every"), QStringLiteral("Greet again every MS milliseconds until taken into the bootloader, as a radio being switched off and on."), QStringLiteral("MS"));
    const QCommandLineOption restart(QStringLiteral("restart-after"), QStringLiteral("After a programming, restart with the new firmware once the line has been quiet for MS milliseconds."), QStringLiteral("MS"));
    const QCommandLineOption flashFile(QStringLiteral("save-flash"), QStringLiteral("Save the 256 KiB flash from 0x00020000 to FILE after each programming and on exit."), QStringLiteral("FILE"));
    const QCommandLineOption status(QStringLiteral("status-interval"), QStringLiteral("Milliseconds between status frames; 0 for none (1000)."), QStringLiteral("MS"), QStringLiteral("1000"));
    parser.addOptions({link, name, version, off, paced, refuse, silent, drop, misstore, silentAfterWrite, shortRead, noHash, noise, regreetBoot, regreet, restart, flashFile, status});
    // Ends the program itself on --help, an unknown option or a missing value, so the code below
    // runs only after a successful parse.
    parser.process(app);

    // Exit code 2 marks a wrong command line; failures while setting up the line or the link
    // return 1.
    if (!parser.isSet(link)) {
        std::fprintf(stderr, "tavro-virtual-radio: --link LINK is required (see --help)\n");
        return 2;
    }
    TRadioOptions options;
    options.Name = parser.value(name);
    options.Version = parser.value(version);
    options.Paced = parser.isSet(paced);
    // An option that was not given yields an empty string, which toInt turns into 0. Packets are
    // counted from 1, so 0 matches none and leaves the fault switched off; --refuse-at 3 picks the
    // third write command.
    options.RefuseAt = parser.value(refuse).toInt();
    options.SilentAt = parser.value(silent).toInt();
    options.DropAt = parser.value(drop).toInt();
    options.MisstoreAt = parser.value(misstore).toInt();
    options.SilentAfterWrite = parser.isSet(silentAfterWrite);
    // Needs the isSet test because 0 is a meaningful length here: --short-read 0 asks for an empty
    // answer, while -1 stands for no limit.
    options.ShortRead = parser.isSet(shortRead) ? parser.value(shortRead).toInt() : -1;
    options.NoHash = parser.isSet(noHash);
    options.Noise = parser.isSet(noise);
    options.RegreetInBoot = parser.isSet(regreetBoot);
    options.RegreetEveryMs = parser.value(regreet).toInt();
    options.RestartAfterIdleMs = parser.value(restart).toInt();
    options.FlashFile = parser.value(flashFile);
    // The parser supplies 1000 when the option is absent. Text that is not a number becomes 0,
    // which means no status frames.
    options.StatusIntervalMs = parser.value(status).toInt();

    TVirtualRadio radio(options);
    QString error;
    // The line has to be open before the link is made, because the link points at the path of that
    // line.
    if (!radio.Start(&error)) {
        std::fprintf(stderr, "tavro-virtual-radio: %s\n", qPrintable(error));
        return 1;
    }
    const QString linkPath = parser.value(link);
    // QFile::link fails when the name already exists, so a link left by a run that was killed has
    // to go first.
    QFile::remove(linkPath);
    if (!QFile::link(radio.SlavePath(), linkPath)) {
        std::fprintf(stderr, "tavro-virtual-radio: cannot create the link %s\n", qPrintable(linkPath));
        return 1;
    }
    std::printf("tavro-virtual-radio: %s -> %s\n", qPrintable(linkPath), qPrintable(radio.SlavePath()));
    // Into a pipe or a file, stdout is buffered in blocks; without the flush a script waiting for
    // this line would not see it while the program runs. The same holds for the flushes below.
    std::fflush(stdout);

    // When no pipe can be had the radio still runs, but a signal then takes its default action and
    // the steps after exec are skipped.
    if (::pipe(signalPipe) == 0) {
        ::fcntl(signalPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(signalPipe[1], F_SETFD, FD_CLOEXEC);
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGHUP, OnSignal);
        // Turns the byte from OnSignal into an ordinary quit: exec returns, the link is removed
        // and the radio is destroyed in the normal way.
        auto* quit = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(quit, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    }

    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    // Captures main's locals by reference, which holds because the slot runs only inside exec,
    // while they all still exist.
    QObject::connect(input, &QSocketNotifier::activated, &app, [&] {
        char line[512];
        // One byte is kept back for the terminator: at most 511 are read, so line[n] is at most
        // line[511].
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        // Zero is the end of the input, a negative value an error. A descriptor at its end stays
        // readable, so the notifier would fire without pause if it were left enabled.
        if (n <= 0) {
            input->setEnabled(false); // no more input: the radio runs on by itself
            return;
        }
        line[n] = 0;
        // One read can bring several commands: "off\non\n" is split into two and both are carried
        // out in order.
        for (const QString& cmdLine : QString::fromLocal8Bit(line).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList w = cmdLine.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // A line of nothing but blanks survives the split above yet has no words, and w[0]
            // below needs at least one.
            if (w.isEmpty())
                continue;
            // Words that match no branch are ignored, and so is save without a file name.
            if (w[0] == QLatin1String("on"))
                radio.SwitchOn();
            else if (w[0] == QLatin1String("off"))
                radio.SwitchOff();
            else if (w[0] == QLatin1String("drop"))
                radio.DropLink();
            else if (w[0] == QLatin1String("save") && w.size() > 1)
                radio.SaveFlash(w[1]);
            else if (w[0] == QLatin1String("quit"))
                app.quit();
        }
    });

    // The slots are connected before SwitchOn below, so that the first greeting is reported too.
    QObject::connect(&radio, &TVirtualRadio::Greeted, &app, [] { std::printf("radio: greeting\n"); std::fflush(stdout); });
    QObject::connect(&radio, &TVirtualRadio::WriteHandled, &app, [&](int) {
        // Relies on the radio adding its record to Writes before it emits WriteHandled: the last
        // record is then the one just handled, and the list cannot be empty.
        const TWriteRecord& w = radio.Writes.back();
        // A reply of 0x0D, the carriage return, acknowledges the block; 0 means that no reply was
        // sent, and any other byte is a refusal.
        std::printf("radio: block at 0x%08X %s\n", static_cast<unsigned>(w.Address),
                    w.Reply == 0x0D ? "written" : w.Reply == 0 ? "not answered" : "refused");
        std::fflush(stdout);
    });
    QObject::connect(&radio, &TVirtualRadio::ProgrammingFinished, &app, [&] {
        // Counts the records in Writes, so refused and unanswered packets are included.
        std::printf("radio: programmed, %lld write packets\n", static_cast<long long>(radio.Writes.size()));
        std::fflush(stdout);
    });
    if (!parser.isSet(off))
        radio.SwitchOn();
    // Returns after the quit command or a caught signal. The link is removed while the radio still
    // exists, so the name disappears before the terminal it leads to.
    const int rc = app.exec();
    QFile::remove(linkPath);
    return rc;
}
