// tavro-flash: the updater's work from a terminal or a script, one radio after another.
#include "core/link/LinkState.h"
#include "core/link/PortChoices.h"
#include "core/link/PortNames.h"
#include "core/record/RadioText.h"
#include "core/record/RecordFile.h"
#include "core/settings/IniFile.h"
#include "core/settings/ProgramFile.h"
#include "core/update/BlockTransfer.h"
#include "core/update/CarriedFirmware.h"
#include "core/update/Container.h"
#include "core/update/TavroConstants.h"
#include "flash/FlashOptions.h"
#include "flash/FlashReport.h"
#include "flash/FlashSession.h"
#include "flash/PortList.h"
#include "flash/StopSignals.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <io.h>
// Windows' C runtime has these two under underscore names; the macros let the one terminal test in
// main serve both platforms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {
// Returns the status for main to hand back, so a usage error is reported and ended in one
// statement; the text goes to stderr and leaves stdout to real output.
int UsageError(const QString& what)
{
    std::fprintf(stderr, "tavro-flash: %s\nTry 'tavro-flash --help' for the options.\n", what.toUtf8().constData());
    return ExitUsage;
}

// Tells builds apart without giving the link constants themselves.
QString ConstantsIdentity()
{
    // Eight bytes are hashed, with no terminating zero: the five letters, then one byte for each
    // constant. The 16 hex digits kept are the first 8 bytes of the digest.
    const char bytes[] = {'T', 'a', 'v', 'r', 'o', char(TavroLinkSeed), char(TavroImageKey1), char(TavroImageKey2)};
    return QString::fromLatin1(QCryptographicHash::hash(QByteArrayView(bytes, sizeof bytes), QCryptographicHash::Sha256).toHex().left(16));
}

// TraceLink has no parameter for the report, so it reaches it here. It does not test for null:
// this must be set before TraceLink is installed.
TFlashReport* TraceReport = nullptr;

void TraceLink(TLinkTrace what, const std::uint8_t* bytes, int count)
{
    // Indexed by the value of TLinkTrace, so the words must stay in the order of that enum.
    static const char* const Words[] = {"sent", "received", "time-out", "late"};
    std::string head;
    static const char Hex[] = "0123456789abcdef";
    // Shows at most 16 bytes, two digits each: 0x5A gives "5a", and 20 bytes give 32 digits and
    // "...". The full count is passed on beside them, and null bytes leave the text empty.
    for (int i = 0; bytes && i < count && i < 16; ++i) {
        head += Hex[bytes[i] >> 4];
        head += Hex[bytes[i] & 15];
    }
    if (bytes && count > 16)
        head += "...";
    TraceReport->Trace(QString::fromLatin1(Words[static_cast<int>(what)]), head, count);
}

// The port saved in the RADIO.INI beside this program, as its COM number.
unsigned SavedPortNumber()
{
    // The cast keeps the low 8 bits, so the result lies in 1 to 256. The saved number counts from
    // 0: a stored 2 means COM3, and a missing entry means COM1.
    return static_cast<std::uint8_t>(IniReadInteger(SettingsPath(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 0)) + 1u;
}

void PrintLine(const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
}

// Prints what the carried firmware is, as one JSON object or as lines of text, and returns the
// exit status for main.
int Show(const TCarriedFirmware& f, bool json)
{
    if (json) {
        // Shaped like every other object: no port is involved.
        TJsonLine line;
        line.Add("event", "carried").Add("time", JsonTimeNow()).AddNull("port");
        AddCarriedMembers(line, f);
        PrintLine(QString::fromStdString(line.Text()));
    } else {
        PrintLine(QStringLiteral("version: ") + QString::fromStdString(RadioText(f.Version, TTextTarget::Terminal)));
        PrintLine(QStringLiteral("application: ") + QString::fromStdString(RadioText(f.Application, TTextTarget::Terminal)));
        PrintLine(QStringLiteral("size: %1 bytes").arg(f.Size));
        PrintLine(QStringLiteral("blocks: %1").arg(f.Blocks));
        PrintLine(QStringLiteral("sha256: ") + QString::fromStdString(f.Sha256));
    }
    // Output is buffered, so a full disk may show up only at the flush; ferror also catches a
    // write that failed earlier.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? ExitWritten : ExitOutputFailed;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InstallStopSignals();
#ifndef _WIN32
    // A name that is no UTF-8 cannot be told to the file system again once it is text.
    for (int i = 1; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        // Decoding replaces bytes that are not valid, so the way back gives other bytes: a lone
        // 0xFF becomes U+FFFD, which encodes as EF BF BD.
        if (QString::fromLocal8Bit(raw).toLocal8Bit() != raw)
            return UsageError(QStringLiteral("the argument %1 is not valid UTF-8: give the file a UTF-8 name, or reach it "
                                             "through a link that has one")
                                  .arg(QString::fromStdString(RadioText(raw.toStdString(), TTextTarget::Terminal))));
    }
#endif
    const TParsedOptions parsed = ParseFlashOptions(QCoreApplication::arguments());
    if (!parsed.Error.isEmpty())
        return UsageError(parsed.Error);
    TFlashOptions options = parsed.Options;
    // Help and version are answered before any setting, port, log or firmware file is looked at.
    if (options.Todo == TFlashOptions::Action::Help) {
        std::fputs(parsed.Help.toUtf8().constData(), stdout);
        return 0;
    }
    if (options.Todo == TFlashOptions::Action::Version) {
        PrintLine(QStringLiteral("tavro-flash %1").arg(QStringLiteral(TAVRO_VERSION)));
        PrintLine(QStringLiteral("link constants: %1 (an identity of the link seed and image keys, not their values)").arg(ConstantsIdentity()));
        return 0;
    }

    // Listing ends here as well, so it needs neither a log nor firmware.
    if (options.Todo == TFlashOptions::Action::ListPorts) {
        const std::vector<TPortChoice> choices = PortChoices(SavedPortNumber());
        for (const std::string& line : options.Json ? PortListJson(choices) : PortListLines(choices))
            PrintLine(QString::fromStdString(line));
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? ExitWritten : ExitOutputFailed;
    }

    // The port and its mapping come from the RADIO.INI beside this program, whatever file the
    // firmware comes from.
    if (options.Port.isEmpty())
        options.Port = PortName(SavedPortNumber());
    // A relative --from is resolved against the current directory, so the messages below name the
    // full path.
    const QString firmwareFile = options.From.isEmpty() ? ProgramFilePath() : QFileInfo(options.From).absoluteFilePath();

    TFlashReport::TSettings settings;
    settings.Json = options.Json;
    settings.Quiet = options.Quiet;
    settings.Verbose = options.Verbose;
    settings.ErrorIsTerminal = isatty(fileno(stderr)) != 0;
    settings.Port = options.Port;
    // Taken after the default port is filled in above, so that name and device belong to the same
    // port.
    settings.Device = PortDevice(options.Port);
    TFlashReport report(settings);
    // Show writes no log. For the other actions a log that cannot be opened ends the run before
    // the firmware is read.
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
    // Empty when the file can be tried; otherwise the reason goes into the message. From here on a
    // non-empty containerError is what marks failure.
    const QString notAFile = NotAFileReason(firmwareFile, false);
    try {
        if (!notAFile.isEmpty()) {
            containerError = QStringLiteral("Cannot locate code data: %1 %2").arg(firmwareFile, notAFile);
        } else {
            container = LocateContainerIn(firmwareFile);
            // A container that is missing and one with nothing to send get different messages; a
            // length above 0 can still mean 0 blocks, when all its bytes are 0xFF.
            if (!container.Found || container.Length < 0)
                containerError = QStringLiteral("Cannot locate code data: %1 carries no firmware container (pack one into it "
                                                "with tavro-pack, or name a packed file with --from)").arg(firmwareFile);
            else if (CountBlocksToSend(container.Length) == 0)
                containerError = QStringLiteral("Cannot locate code data: the firmware that %1 carries is empty (%2 bytes, "
                                                "no block that is not all 0xFF): nothing to write").arg(firmwareFile).arg(container.Length);
        }
    } catch (const EInOutError& e) {
        containerError = QStringLiteral("Cannot locate code data: %1: %2").arg(firmwareFile, QString::fromLocal8Bit(std::strerror(e.ErrorCode)));
    }
    // Described even after a failure, because the result reported below takes its version and
    // SHA-256 from here.
    const TCarriedFirmware carried = DescribeCarriedFirmware(container);
    if (!containerError.isEmpty()) {
        report.Error(containerError);
        // Show was never going to write, so it gets the error message but no update result.
        if (options.Todo != TFlashOptions::Action::Show) {
            TUpdateRecord r;
            r.Status = ExitNoContainer;
            r.Result = "no container";
            r.Reason = containerError;
            r.Labels = OptionLabels(options);
            report.Result(r, carried.Version, carried.Sha256, false);
        }
        return ExitNoContainer;
    }
    // Compared as text, so both sides must use the same letter case. Without --expect-sha256 the
    // check is skipped.
    if (!options.ExpectSha256.isEmpty() && QString::fromStdString(carried.Sha256) != options.ExpectSha256) {
        // Not the build that was released: refused before the port is touched.
        const QString why = QStringLiteral("the carried firmware's SHA-256 is %1, not %2 (--expect-sha256): this is not the "
                                           "firmware expected; nothing was written")
                                .arg(QString::fromStdString(carried.Sha256), options.ExpectSha256);
        report.FirmwareRefused(options.ExpectSha256, carried, why);
        if (options.Todo != TFlashOptions::Action::Show) {
            TUpdateRecord r;
            r.Status = ExitWrongFirmware;
            r.Result = "wrong firmware";
            r.Reason = why;
            r.BlocksTotal = carried.Blocks;
            r.Labels = OptionLabels(options);
            report.Result(r, carried.Version, carried.Sha256, false);
        }
        return ExitWrongFirmware;
    }
    if (options.Todo == TFlashOptions::Action::Show)
        return Show(carried, options.Json);

    if (options.Verbose) {
        // Set before the hook: TraceLink uses the pointer as soon as the link calls it.
        TraceReport = &report;
        LinkTrace = TraceLink;
    }
    report.Carried(carried);
    // Asked for directly, because OnOutputFailed is set further down, once there is a session to
    // stop.
    if (report.OutputFailed()) {
        // The output that still works gets the run's one result all the same.
        TUpdateRecord r;
        r.Status = ExitOutputFailed;
        r.Result = "output failed";
        r.Reason = report.OutputError();
        r.BlocksTotal = carried.Blocks;
        r.Labels = OptionLabels(options);
        report.Result(r, carried.Version, carried.Sha256, false);
        return ExitOutputFailed;
    }
    TFlashSession session(options, report, container, carried);
    // The zero timer lets Stop run from the event loop, not inside the report call that has just
    // failed. With the session as context, the call is dropped if the session is gone by then.
    report.OnOutputFailed = [&session] { QTimer::singleShot(0, &session, [&session] { session.Stop(ExitOutputFailed); }); };
    const int early = session.Start();
    // A negative value means that the work goes on in the event loop; 0 or more is already the
    // exit status.
    if (early >= 0)
        return early;

    return app.exec();
}
