// tavro-flash: the updater's work from a terminal or a script, one radio after another.
#include "core/link/LinkState.h"
#include "core/link/PortNames.h"
#include "core/settings/IniFile.h"
#include "core/settings/ProgramFile.h"
#include "core/update/Container.h"
#include "core/update/TavroConstants.h"
#include "flash/CarriedFirmware.h"
#include "flash/FlashOptions.h"
#include "flash/FlashReport.h"
#include "flash/FlashSession.h"
#include "flash/RadioText.h"
#include "flash/StopSignals.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {
int UsageError(const QString& what)
{
    std::fprintf(stderr, "tavro-flash: %s\nTry 'tavro-flash --help' for the options.\n", what.toUtf8().constData());
    return ExitUsage;
}

// Tells builds apart without giving the link constants themselves.
QString ConstantsIdentity()
{
    const char bytes[] = {'T', 'a', 'v', 'r', 'o', char(TavroLinkSeed), char(TavroImageKey1), char(TavroImageKey2)};
    return QString::fromLatin1(QCryptographicHash::hash(QByteArrayView(bytes, sizeof bytes), QCryptographicHash::Sha256).toHex().left(16));
}

TFlashReport* TraceReport = nullptr;

void TraceLink(TLinkTrace what, const std::uint8_t* bytes, int count)
{
    static const char* const Words[] = {"sent", "received", "time-out"};
    std::string head;
    static const char Hex[] = "0123456789abcdef";
    for (int i = 0; bytes && i < count && i < 16; ++i) {
        head += Hex[bytes[i] >> 4];
        head += Hex[bytes[i] & 15];
    }
    if (bytes && count > 16)
        head += "...";
    TraceReport->Trace(QString::fromLatin1(Words[static_cast<int>(what)]), head, count);
}

void PrintLine(const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
}

int Show(const TCarriedFirmware& f, bool json)
{
    if (json) {
        TJsonLine line;
        line.Add("event", "carried");
        AddCarriedMembers(line, f);
        PrintLine(QString::fromStdString(line.Text()));
    } else {
        PrintLine(QStringLiteral("version: ") + QString::fromStdString(RadioText(f.Version, TTextTarget::Terminal)));
        PrintLine(QStringLiteral("application: ") + QString::fromStdString(RadioText(f.Application, TTextTarget::Terminal)));
        PrintLine(QStringLiteral("size: %1 bytes").arg(f.Size));
        PrintLine(QStringLiteral("blocks: %1").arg(f.Blocks));
        PrintLine(QStringLiteral("sha256: ") + QString::fromStdString(f.Sha256));
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? ExitWritten : ExitOutputFailed;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InstallStopSignals();
    const TParsedOptions parsed = ParseFlashOptions(QCoreApplication::arguments());
    if (!parsed.Error.isEmpty())
        return UsageError(parsed.Error);
    TFlashOptions options = parsed.Options;
    if (options.Todo == TFlashOptions::Action::Help) {
        std::fputs(parsed.Help.toUtf8().constData(), stdout);
        return 0;
    }
    if (options.Todo == TFlashOptions::Action::Version) {
        PrintLine(QStringLiteral("tavro-flash %1").arg(QStringLiteral(TAVRO_VERSION)));
        PrintLine(QStringLiteral("link constants: %1 (an identity of the link seed and image keys, not their values)").arg(ConstantsIdentity()));
        return 0;
    }

    // The port is resolved beside this program, before the firmware may come from elsewhere.
    if (options.Port.isEmpty())
        options.Port = PortName(static_cast<std::uint8_t>(IniReadInteger(SettingsPath(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 0)) + 1u);
    if (!options.From.isEmpty())
        SetProgramFilePathOverride(QFileInfo(options.From).absoluteFilePath());

    TFlashReport::TSettings settings;
    settings.Json = options.Json;
    settings.Quiet = options.Quiet;
    settings.Verbose = options.Verbose;
    settings.ErrorIsTerminal = isatty(fileno(stderr)) != 0;
    settings.Port = options.Port;
    TFlashReport report(settings);
    if (options.Todo != TFlashOptions::Action::Show && !options.LogPath.isEmpty()) {
        QString why;
        if (!report.OpenLog(options.LogPath, &why)) {
            std::fprintf(stderr, "tavro-flash: cannot open the log %s: %s\n", options.LogPath.toLocal8Bit().constData(), why.toLocal8Bit().constData());
            return ExitOutputFailed;
        }
    }

    // Read once and held: a file replaced or removed during the run changes nothing.
    TContainerResult container;
    QString containerError;
    try {
        container = LocateContainer();
        if (!container.Found || container.Length < 0)
            containerError = QStringLiteral("Cannot locate code data: %1 carries no firmware container (pack one into it "
                                            "with tavro-pack, or name a packed file with --from)").arg(ProgramFilePath());
    } catch (const EInOutError& e) {
        containerError = QStringLiteral("Cannot locate code data: %1: %2").arg(ProgramFilePath(), QString::fromUtf8(e.what()));
    }
    const TCarriedFirmware carried = DescribeCarriedFirmware(container);
    if (!containerError.isEmpty()) {
        report.Error(containerError);
        if (options.Todo != TFlashOptions::Action::Show) {
            TRadioResult r;
            r.Status = ExitNoContainer;
            r.Result = "no container";
            r.Reason = containerError;
            report.Result(r, carried.Version, carried.Sha256, false);
        }
        return ExitNoContainer;
    }
    if (options.Todo == TFlashOptions::Action::Show)
        return Show(carried, options.Json);

    if (options.Verbose) {
        TraceReport = &report;
        LinkTrace = TraceLink;
    }
    report.Carried(carried);
    if (report.OutputFailed())
        return ExitOutputFailed;
    TFlashSession session(options, report, container, carried);
    report.OnOutputFailed = [&session] { QTimer::singleShot(0, &session, [&session] { session.Stop(ExitOutputFailed); }); };
    const int early = session.Start();
    if (early >= 0)
        return early;

    return app.exec();
}
