// tavro-flash: the updater's work from a terminal or a script, one radio after another.
#include "core/link/PortNames.h"
#include "core/settings/IniFile.h"
#include "core/settings/ProgramFile.h"
#include "core/update/Container.h"
#include "flash/FlashReport.h"
#include "flash/FlashSession.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <csignal>
#include <cstdio>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

static volatile std::sig_atomic_t InterruptRequested = 0;

static void OnInterrupt(int)
{
    InterruptRequested = 1;
}

static const char* const Usage =
    "Usage: tavro-flash [--port PORT] [--from FILE] [--info] [--wait SECONDS] [--loop] [--json]\n"
    "\n"
    "Writes the Tavro firmware that it carries (or that FILE carries) into a radio, as the updater\n"
    "window does: switch the radio on after starting it.\n"
    "\n"
    "  --port PORT      COM1 to COM256, mapped as the updater maps it (the [Ports] section of the\n"
    "                   RADIO.INI beside this program on Linux), or a device path used as it stands.\n"
    "                   Default: the port saved in that RADIO.INI. RADIO.INI is never written.\n"
    "  --from FILE      take the firmware from the container in FILE (a packed tavro-updater or\n"
    "                   tavro-flash) instead of this program's own file.\n"
    "  --info           greet and identify the radio, print what it runs, write nothing.\n"
    "  --wait SECONDS   how long to wait for the bootloader's greeting (default 60; 0: no limit).\n"
    "                   With --loop it holds for the first radio; the next ones are awaited without limit.\n"
    "  --loop           after each radio, wait for the next one's greeting and program it, until\n"
    "                   interrupted; one summary line per radio. Ctrl-C between radios ends the run.\n"
    "  --json           one JSON object per line and event instead of text.\n"
    "  --help           this text.\n"
    "\n"
    "Exit status: 0 written (with --info: identified; with --loop: every radio written), 1 a write\n"
    "failed, 2 no container (or a refused one), 3 the port cannot be opened, 4 no greeting within\n"
    "--wait, 5 the identification failed (nothing was written), 64 a wrong option, 130 interrupted\n"
    "(Ctrl-C during a transfer stops once the block on the wire has been answered or timed out).\n";

static int UsageError(const QString& what)
{
    std::fprintf(stderr, "tavro-flash: %s\n\n%s", what.toUtf8().constData(), Usage);
    return ExitUsage;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TFlashOptions options;
    QString from;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString* out) {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i];
            return true;
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(Usage, stdout);
            return 0;
        } else if (a == QLatin1String("--port")) {
            if (!value(&options.Port) || options.Port.isEmpty())
                return UsageError(QStringLiteral("--port needs a port, such as COM1 or /dev/ttyUSB0"));
        } else if (a == QLatin1String("--from")) {
            if (!value(&from) || from.isEmpty())
                return UsageError(QStringLiteral("--from needs a file"));
        } else if (a == QLatin1String("--wait")) {
            QString text;
            bool ok = false;
            if (value(&text))
                options.WaitSeconds = text.toInt(&ok);
            if (!ok || options.WaitSeconds < 0)
                return UsageError(QStringLiteral("--wait needs a number of seconds, 0 or more"));
        } else if (a == QLatin1String("--info")) {
            options.Info = true;
        } else if (a == QLatin1String("--loop")) {
            options.Loop = true;
        } else if (a == QLatin1String("--json")) {
            options.Json = true;
        } else {
            return UsageError(QStringLiteral("unknown option %1").arg(a));
        }
    }

    TFlashReport report(options.Json, isatty(fileno(stdout)) != 0);
    // The port is resolved beside this program, before the firmware may come from elsewhere.
    if (options.Port.isEmpty())
        options.Port = PortName(static_cast<std::uint8_t>(IniReadInteger(SettingsPath(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 0)) + 1u);
    options.Device = PortDevice(options.Port);
    if (!from.isEmpty())
        SetProgramFilePathOverride(QFileInfo(from).absoluteFilePath());

    try {
        const TContainerResult container = LocateContainer();
        if (!container.Found || container.Length < 0) {
            report.Line(QStringLiteral("Cannot locate code data"));
            return ExitNoContainer;
        }
        report.Carried(QString::fromStdString(CarriedVersion(container)));
    } catch (const EInOutError& e) {
        report.Error(QStringLiteral("%1: %2").arg(ProgramFilePath(), QString::fromUtf8(e.what())));
        return ExitNoContainer;
    }

    TFlashSession session(options, report);
    const int early = session.Start();
    if (early >= 0)
        return early;

    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    QTimer interruptWatch;
    QObject::connect(&interruptWatch, &QTimer::timeout, &app, [&] {
        if (InterruptRequested) {
            InterruptRequested = 0;
            session.Interrupt();
        }
    });
    interruptWatch.start(100);
    return app.exec();
}
