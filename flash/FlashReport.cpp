/*
 * Reports a flash run to three places: standard output, an optional log file and standard error.
 * An event method usually builds a JSON line with Begin and hands it to Emit, which sends it to
 * the log and, in JSON mode, to standard output. Plain text goes through Data for results or Human
 * for messages; both stay silent in JSON mode and call EndBar first, so their text does not land
 * on the progress bar's line. After a failed write to standard output or the log, Fail marks that
 * output and Write skips it from then on.
 */
#include "flash/FlashReport.h"
#include "core/update/TimeLeft.h"
#include "core/record/RadioText.h"
#include <QDateTime>
#include <cerrno>
#include <cstring>

namespace {
QString MinutesSeconds(double seconds)
{
    char text[16];
    return QString::fromLatin1(FormatMinutesSeconds(seconds, text, sizeof text));
}

std::string Record(const std::string& raw)
{
    return RadioText(raw, TTextTarget::Record);
}

QString Shown(const std::string& raw)
{
    return QString::fromStdString(RadioText(raw, TTextTarget::Terminal));
}

// The flush is part of the test: buffered bytes may fail only when they really go out.
bool WriteAll(std::FILE* to, const std::string& bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), to) == bytes.size() && std::fflush(to) == 0;
}
} // namespace

// line comes in by reference, so a caller needs a named TJsonLine, not the temporary that Begin
// returns.
TJsonLine& AddCarriedMembers(TJsonLine& line, const TCarriedFirmware& f)
{
    return line.Add("version", Record(f.Version)).Add("application", Record(f.Application)).Add("size", f.Size)
        .Add("blocks_total", f.Blocks).Add("sha256", f.Sha256);
}

TFlashReport::TFlashReport(const TSettings& s) : settings(s)
{
    // Standard output too is written a whole line at a time, never through a buffer that a full
    // disk could cut anywhere.
    std::fflush(stdout);
    out.file.Adopt(fileno(stdout));
}

TFlashReport::~TFlashReport() = default;

bool TFlashReport::OpenLog(const QString& path, QString* why)
{
    return log.file.Open(path, why);
}

// Takes effect once per output. If the log fails and standard output fails later, both messages
// are printed, but outputError keeps the first and OnOutputFailed is called for the first alone.
void TFlashReport::Fail(TOutput& output)
{
    if (output.failed)
        return;
    // Set before the handler runs, so a line reported to this output from within it is dropped by
    // Write instead of coming back here.
    output.failed = true;
    const QString message = QStringLiteral("cannot write to %1: %2")
                                .arg(QString::fromLatin1(output.name), output.file.ErrorText());
    EndBar();
    std::fprintf(stderr, "tavro-flash: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    if (!outputError.isEmpty())
        return;
    outputError = message;
    if (OnOutputFailed)
        OnOutputFailed();
}

void TFlashReport::Write(TOutput& output, const std::string& text, bool sync)
{
    // A log that was not asked for is simply not open, so Emit need not test for it.
    if (output.failed || !output.file.IsOpen())
        return;
    if (!output.file.AppendLine(text, sync))
        Fail(output);
}

TJsonLine TFlashReport::Begin(const char* event) const
{
    TJsonLine line;
    line.Add("event", event)
        .Add("time", JsonTimeNow())
        .Add("port", settings.Port.toStdString());
    return line;
}

void TFlashReport::Emit(const TJsonLine& line, bool sync)
{
    const std::string text = line.Text();
    if (settings.Json)
        Write(out, text, sync);
    Write(log, text, sync);
}

void TFlashReport::Data(const QString& text)
{
    if (settings.Json)
        return;
    EndBar();
    Write(out, text.toUtf8().toStdString(), false);
}

void TFlashReport::Human(const QString& text)
{
    if (settings.Json)
        return;
    EndBar();
    // Standard error is for a person: a failure there is nothing a script relies on.
    WriteAll(stderr, (text + QLatin1Char('\n')).toUtf8().toStdString());
}

void TFlashReport::EndBar()
{
    // The bar ends without a line break; this supplies it once, and Progress sets the flag again
    // on the next redraw.
    if (barShown) {
        WriteAll(stderr, "\n");
        barShown = false;
    }
}

void TFlashReport::Carried(const TCarriedFirmware& f)
{
    TJsonLine line = Begin("carried");
    Emit(AddCarriedMembers(line, f));
    if (!settings.Quiet)
        Data(QStringLiteral("This program contains software version: ") + Shown(f.Version));
}

void TFlashReport::Prompt(const QString& text)
{
    TJsonLine line = Begin("line");
    Emit(line.Add("text", text.toStdString()));
    if (!settings.Quiet)
        Human(text);
}

// Logged as the same event as Prompt, but the plain text goes to standard output, where a script
// can pick it up.
void TFlashReport::Outcome(const QString& text)
{
    TJsonLine line = Begin("line");
    Emit(line.Add("text", text.toStdString()));
    if (!settings.Quiet)
        Data(text);
}

void TFlashReport::Greeted(int radio)
{
    TJsonLine line = Begin("greeting");
    Emit(line.Add("radio", radio));
}

void TFlashReport::Identified(int radio, const TUpdateRecord& r, const std::string& applicationLine, const std::string& versionLine)
{
    TJsonLine line = Begin("identified");
    line.Add("radio", radio)
        .AddKnown("application", r.ApplicationKnown, Record(r.Application))
        .AddKnown("version", r.InstalledKnown, Record(r.Installed))
        .Add("application_text", Record(applicationLine)).Add("version_text", Record(versionLine));
    Emit(line);
    if (!settings.Quiet) {
        Data(Shown(applicationLine));
        Data(Shown(versionLine));
    }
}

void TFlashReport::Progress(int done, int total, double secondsLeft)
{
    // A transfer that broke off below 10% leaves lastTenth at 0; without this reset the next one's
    // opening line would be held back as already shown.
    if (done == 0)
        lastTenth = -1;
    // Divisions round down: 50 of 120 blocks give 41%, 12 of 30 marks and tenth 4. A total of 0
    // counts as finished, which also avoids dividing by zero.
    const int percent = total > 0 ? done * 100 / total : 100;
    if (settings.ErrorIsTerminal && !settings.Json && !settings.Quiet) {
        // One line, redrawn in place.
        const int width = 30;
        const int filled = total > 0 ? done * width / total : width;
        const QString bar = QStringLiteral("\r[%1%2] %3%  %4/%5 blocks  %6 left ")
                                .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                                .arg(percent, 3)
                                .arg(done)
                                .arg(total)
                                .arg(MinutesSeconds(secondsLeft));
        WriteAll(stderr, bar.toUtf8().toStdString());
        barShown = true;
    }
    // Elsewhere a line at every tenth of the image, never a carriage return.
    const int tenth = total > 0 ? done * 10 / total : 10;
    // Looks for a change, not for exact tenths: called after each of 4 blocks, it lets tenths 0,
    // 2, 5, 7 and 10 through.
    if (tenth == lastTenth)
        return;
    lastTenth = tenth;
    TJsonLine line = Begin("progress");
    // Rounded to the nearest second here but up in the m:ss text: 41.2 s is 41 in the record and
    // 0:42 for a person.
    Emit(line.Add("blocks_written", done).Add("blocks_total", total).Add("percent", percent)
             .Add("seconds_left", static_cast<std::int64_t>(secondsLeft + 0.5)));
    if (!settings.ErrorIsTerminal && !settings.Quiet)
        Human(QStringLiteral("%1% (%2/%3 blocks, %4 left)").arg(percent).arg(done).arg(total).arg(MinutesSeconds(secondsLeft)));
}

void TFlashReport::Result(const TUpdateRecord& r, const std::string& carriedVersion, const std::string& carriedSha256, bool summaryLine)
{
    TRecordContext context;
    context.Source = "tavro-flash";
    context.Port = settings.Port;
    context.Device = settings.Device;
    context.Carried = carriedVersion;
    context.CarriedSha256 = carriedSha256;
    const TJsonLine line = ResultRecord(r, context);
    // The sync is asked for here because this line is the radio's audit record.
    Emit(line, true);
    const QString summary = QStringLiteral("radio %1: installed %2, %3, %4/%5 blocks, %6 s")
                                .arg(r.Radio)
                                .arg(r.InstalledKnown ? Shown(r.Installed) : QStringLiteral("unknown"), QString::fromLatin1(r.Result))
                                .arg(r.BlocksWritten)
                                .arg(r.BlocksTotal)
                                .arg(r.Seconds, 0, 'f', 1);
    if (summaryLine || settings.Quiet)
        Data(summary);
    // Once the record may be missing somewhere, the person is told the result too.
    if (OutputFailed()) {
        // Written directly, because Human says nothing in JSON mode.
        EndBar();
        WriteAll(stderr, (QStringLiteral("tavro-flash: ") + summary + QLatin1Char('\n')).toUtf8().toStdString());
    }
}

void TFlashReport::Error(const QString& text)
{
    TJsonLine line = Begin("error");
    Emit(line.Add("text", text.toStdString()));
    // Quiet is not tested: errors are shown with -q as well.
    Human(QStringLiteral("tavro-flash: ") + text);
}

void TFlashReport::FirmwareRefused(const QString& expectedSha256, const TCarriedFirmware& carried, const QString& why)
{
    TJsonLine line = Begin("firmware_refused");
    Emit(line.Add("expected_sha256", expectedSha256.toStdString()).Add("sha256", carried.Sha256).Add("text", why.toStdString()));
    Human(QStringLiteral("tavro-flash: ") + why);
}

void TFlashReport::Ask(int radio, const char* what, const QString& text)
{
    TJsonLine line = Begin("ask");
    Emit(line.Add("radio", radio).Add("what", what).Add("text", text.toStdString()));
    // In JSON mode the question is only the line just emitted, so whoever reads standard output
    // has to act on it. Quiet does not hide a question.
    if (settings.Json)
        return;
    EndBar();
    // On a terminal the answer is typed behind the question; elsewhere each question is a line.
    WriteAll(stderr, (text + (settings.ErrorIsTerminal ? QStringLiteral(" ") : QStringLiteral("\n"))).toUtf8().toStdString());
}

void TFlashReport::PortLost(const QString& reason)
{
    TJsonLine line = Begin("port_lost");
    Emit(line.Add("reason", reason.toStdString()));
    // Shown with -q too, while PortReopened prints nothing then.
    Human(QStringLiteral("tavro-flash: the port's device went away (%1); waiting for it to come back").arg(reason));
}

void TFlashReport::PortReopened()
{
    TJsonLine line = Begin("port_reopened");
    Emit(line);
    if (!settings.Quiet)
        Human(QStringLiteral("tavro-flash: the port is back and open again"));
}

// Neither Quiet nor Verbose is looked at, so the caller decides whether a trace is wanted.
void TFlashReport::Trace(const QString& what, const std::string& bytesHex, int count)
{
    TJsonLine line = Begin("trace");
    Emit(line.Add("what", what.toStdString()).Add("bytes", count).Add("head", bytesHex));
    if (!settings.Json)
        WriteAll(stderr, QStringLiteral("%1 %2 %3 bytes %4\n")
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm:ss.zzz")), what)
                             .arg(count)
                             .arg(QString::fromStdString(bytesHex))
                             .toUtf8().toStdString());
}
