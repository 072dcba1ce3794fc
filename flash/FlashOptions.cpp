/*
 * Turns the command line into a TParsedOptions and derives from it the greeting wait and the
 * record labels. OptionTable feeds the parser, the help text, the missing-value check and the
 * repeat check, so these four agree on which options exist. ParseFlashOptions goes from form to
 * meaning: syntax first, then help and version, then the values, returning at the first error it
 * finds. A caller has to look at Error before Options, because Options may be partly filled when
 * an error is set.
 */
#include "flash/FlashOptions.h"
#include "core/record/RecordLabels.h"
#include <QCommandLineParser>
#include <QRegularExpression>

namespace {
struct TOptionRow {
    QStringList names;
    const char* valueName; // null for a switch
    const char* description;
};

// A row makes an option known and documented but acts on nothing: ParseFlashOptions must also read
// it by name. Where a row has two names, either one finds it there.
const TOptionRow OptionTable[] = {
    {{"port"}, "PORT",
     "COM1 to COM256, mapped as the updater maps it (on Linux through [Ports] of the RADIO.INI beside this "
     "program), or a device path used as it stands. Default: the port saved in that RADIO.INI, which is never "
     "written."},
    {{"from"}, "FILE", "Take the firmware from the container in FILE (a packed tavro-updater or tavro-flash) "
                       "instead of this program's own file. It is read once, at the start."},
    {{"info"}, nullptr, "Greet and identify the radio, print what it runs, write nothing."},
    {{"wait"}, "SECONDS", "How long to wait for the bootloader's greeting (default 60; 0: no limit). With "
                          "--loop it holds for the first radio, which is otherwise awaited without limit; the "
                          "next ones always are."},
    {{"loop"}, nullptr, "After each radio, wait for the next one's greeting and program it, until stopped; "
                        "one summary line per radio."},
    {{"json"}, nullptr, "One JSON object per line and event on standard output, nothing else there."},
    {{"log"}, "FILE", "Also append the JSON lines to FILE, synced after every radio (the audit record)."},
    {{"expect-app"}, "NAME", "Refuse (exit 5, nothing written) a radio that reports another application."},
    {{"expect-sha256"}, "HEX", "Refuse (exit 65, the port not opened, nothing written) when the carried firmware's "
                               "SHA-256 is not HEX: 64 hex digits, in any case, as --show and a release's SHA256SUMS "
                               "print it. With --loop it is checked once, at the start."},
    {{"serial"}, "TEXT", "The radio's serial number, for the record (one radio; with --loop use --ask-serial)."},
    {{"work-order"}, "TEXT", "The work order the update belongs to, for the record (every radio of the run)."},
    {{"technician"}, "NAME", "Who does the update, for the record (every radio of the run)."},
    {{"ask-serial"}, nullptr, "Before greeting each radio, ask for its serial number and read it as one line from "
                              "standard input (a scanner types the label and Enter); the end of the input ends the run "
                              "after the radio in hand (before the first radio: status 66). A line that is not UTF-8 "
                              "text is refused and asked again. A serial number written already in this run is asked "
                              "again to confirm it."},
    {{"show"}, nullptr, "Print the firmware carried (version, application, size, SHA-256) and end; no radio."},
    {{"list-ports"}, nullptr, "List the ports as Setup offers them (COM name, device, present or not, what the system "
                              "says it is, USB ids, serial number, the [Ports] line it comes from) and end; no radio."},
    {{"q", "quiet"}, nullptr, "Only the result of each radio and errors."},
    {{"v", "verbose"}, nullptr, "Also a trace of every command, reply and time-out, with times."},
    {{"version"}, nullptr, "The program's version and the identity of its link constants."},
    {{"h", "help"}, nullptr, "This text."},
};

const char* const Description =
    "Writes the Tavro firmware that it carries (or that --from carries) into a radio, as the updater\n"
    "window does: start it, then switch the radio on. After the last block it reads back what the radio\n"
    "holds where the image begins and compares it with the image.";

// Kept by hand beside the FlashExit values in the header, so a change to one needs the other. The
// signal statuses follow the shell's 128 plus signal number: 128 + 2 = 130 for SIGINT.
const char* const ExitStatuses =
    "\nExit status:\n"
    "  0    written (--info: identified; --loop: every radio written; --show: a container found)\n"
    "  1    a write failed (a block refused or not answered), or the check after the write read other\n"
    "       data from the radio than was written (\"read_back\":\"differs\")\n"
    "  2    no container, or a refused one\n"
    "  3    the port cannot be opened\n"
    "  4    no greeting within --wait\n"
    "  5    the identification failed, or another application (--expect-app); nothing written\n"
    "  64   a wrong option\n"
    "  65   the carried firmware is not the one --expect-sha256 names; nothing written\n"
    "  66   --ask-serial: the input ended before a serial number was given; nothing written\n"
    "  74   standard output or the --log file could not be written\n"
    "  129  hung up (SIGHUP), 130 interrupted (Ctrl-C), 143 terminated (SIGTERM): a transfer stops\n"
    "       once the block on the wire has been answered or timed out\n";

// True only for the bare form, as in --port; --port=COM3 does not match, since its value is
// attached and the next argument is not consumed. name is written only on true.
bool TakesValue(const QString& argument, QString* name)
{
    for (const TOptionRow& row : OptionTable) {
        if (!row.valueName)
            continue;
        for (const QString& n : row.names) {
            if (argument == QStringLiteral("--") + n) {
                *name = n;
                return true;
            }
        }
    }
    return false;
}
} // namespace

TParsedOptions ParseFlashOptions(const QStringList& arguments)
{
    TParsedOptions parsed;
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    // Letters after one dash are read one by one: -qv means -q -v, and -port fails on the unknown
    // p rather than standing for --port.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    for (const TOptionRow& row : OptionTable) {
        QCommandLineOption option(row.names, QString::fromUtf8(row.description));
        // A value name is what makes Qt expect a value, so a switch must be left without one.
        if (row.valueName)
            option.setValueName(QString::fromLatin1(row.valueName));
        parser.addOption(option);
    }
    // Built before the arguments are looked at, so the help text is there on error returns too.
    parsed.Help = parser.helpText() + QString::fromLatin1(ExitStatuses);

    // "--port --json" would take "--json" as the port: a value never starts with a dash unless
    // it is given as --port=VALUE.
    for (int i = 1; i < arguments.size(); ++i) {
        // What follows -- is positional, so no option can lack its value there; positional
        // arguments are refused further down.
        if (arguments[i] == QLatin1String("--"))
            break;
        QString name;
        if (TakesValue(arguments[i], &name)) {
            // --port as the last argument and --port --json both fail here; a lone - passes as a
            // value.
            if (i + 1 >= arguments.size() || (arguments[i + 1].startsWith(QLatin1Char('-')) && arguments[i + 1] != QLatin1String("-"))) {
                parsed.Error = QStringLiteral("--%1 needs a value (--%1=VALUE when it starts with a dash)").arg(name);
                return parsed;
            }
            ++i;
        }
    }
    // parse() reports a bad command line through errorText(), where process() would print it and
    // end the program itself.
    if (!parser.parse(arguments)) {
        parsed.Error = parser.errorText();
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty()) {
        parsed.Error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
        return parsed;
    }
    // value() returns the last of several values, so --port COM3 --port COM4 would quietly use
    // COM4. Repeated switches do no harm, as isSet() gives the same answer.
    for (const TOptionRow& row : OptionTable) {
        if (row.valueName && parser.values(row.names.first()).size() > 1) {
            parsed.Error = QStringLiteral("--%1 given more than once").arg(row.names.last());
            return parsed;
        }
    }

    TFlashOptions& o = parsed.Options;
    // Help wins over version, and both win over bad values below: --help --wait=x still gives
    // help. An unknown option, a stray argument or a repeated value option has already been
    // refused by now.
    if (parser.isSet(QStringLiteral("help"))) {
        o.Todo = TFlashOptions::Action::Help;
        return parsed;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        o.Todo = TFlashOptions::Action::Version;
        return parsed;
    }
    if (parser.isSet(QStringLiteral("show")))
        o.Todo = TFlashOptions::Action::Show;
    if (parser.isSet(QStringLiteral("list-ports"))) {
        if (o.Todo == TFlashOptions::Action::Show) {
            parsed.Error = QStringLiteral("--show and --list-ports exclude each other");
            return parsed;
        }
        o.Todo = TFlashOptions::Action::ListPorts;
    }
    // An absent option passes and leaves its default in place. One given with an empty value, as
    // in --port=, fails, because an empty string in the options stands for not given.
    const auto nonEmpty = [&](const char* name, QString* out) {
        if (!parser.isSet(QString::fromLatin1(name)))
            return true;
        *out = parser.value(QString::fromLatin1(name));
        if (out->isEmpty()) {
            parsed.Error = QStringLiteral("--%1 needs a value").arg(QString::fromLatin1(name));
            return false;
        }
        return true;
    };
    if (!nonEmpty("port", &o.Port) || !nonEmpty("from", &o.From) || !nonEmpty("log", &o.LogPath) ||
        !nonEmpty("expect-app", &o.ExpectApp))
        return parsed;
    const struct {
        const char* option;
        const char* what;
        QString* into;
    } labels[] = {{"serial", "serial number", &o.Serial}, {"work-order", "work order", &o.WorkOrder}, {"technician", "technician's name", &o.Technician}};
    for (const auto& label : labels) {
        if (!parser.isSet(QString::fromLatin1(label.option)))
            continue;
        QString why;
        if (!CleanLabel(parser.value(QString::fromLatin1(label.option)), QString::fromLatin1(label.what), label.into, &why)) {
            parsed.Error = QStringLiteral("--%1: %2").arg(QString::fromLatin1(label.option), why);
            return parsed;
        }
    }
    // A COM name means COM1 to COM256; anything else is a device path used as it stands.
    static const QRegularExpression comName(QStringLiteral("^COM(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    // com12 is checked as a COM name, COM3x is not one and stays a path, and an empty port matches
    // nothing. A number too large for int clears ok, so it is refused like COM0 and COM257.
    const QRegularExpressionMatch com = comName.match(o.Port);
    if (com.hasMatch()) {
        bool ok = false;
        const int n = com.captured(1).toInt(&ok);
        if (!ok || n < 1 || n > 256) {
            parsed.Error = QStringLiteral("--port %1: the COM ports are COM1 to COM256").arg(o.Port);
            return parsed;
        }
    }
    if (parser.isSet(QStringLiteral("expect-sha256"))) {
        static const QRegularExpression sha256(QStringLiteral("^[0-9A-Fa-f]{64}$"));
        // Brought to lower case, so the digest has one form whichever case was typed. An empty
        // value fails the pattern, so nonEmpty is not needed for it.
        o.ExpectSha256 = parser.value(QStringLiteral("expect-sha256")).trimmed().toLower();
        if (!sha256.match(o.ExpectSha256).hasMatch()) {
            parsed.Error = QStringLiteral("--expect-sha256 needs the 64 hex digits of a SHA-256");
            return parsed;
        }
    }
    if (parser.isSet(QStringLiteral("wait"))) {
        bool ok = false;
        const QString text = parser.value(QStringLiteral("wait"));
        // toLongLong() gives 0 for text that is no number, and 0 means no limit, so ok has to be
        // tested. --wait=-1 is refused as well: -1 is kept for an option not given.
        o.WaitSeconds = text.toLongLong(&ok);
        if (!ok || o.WaitSeconds < 0 || o.WaitSeconds > MaxWaitSeconds) {
            parsed.Error = QStringLiteral("--wait needs a whole number of seconds from 0 to %1").arg(MaxWaitSeconds);
            return parsed;
        }
    }
    o.Info = parser.isSet(QStringLiteral("info"));
    o.Loop = parser.isSet(QStringLiteral("loop"));
    o.Json = parser.isSet(QStringLiteral("json"));
    o.Quiet = parser.isSet(QStringLiteral("quiet"));
    o.Verbose = parser.isSet(QStringLiteral("verbose"));
    o.AskSerial = parser.isSet(QStringLiteral("ask-serial"));
    // These checks need the switches read above and report one conflict at most; o is complete by
    // now even when Error gets set.
    if (o.Quiet && o.Verbose)
        parsed.Error = QStringLiteral("-q and -v exclude each other");
    else if (o.Loop && parser.isSet(QStringLiteral("serial")))
        parsed.Error = QStringLiteral("--serial names one radio: with --loop, --ask-serial asks for each one's");
    else if (o.AskSerial && parser.isSet(QStringLiteral("serial")))
        parsed.Error = QStringLiteral("--serial and --ask-serial exclude each other");
    return parsed;
}

qint64 GreetingWaitSeconds(const TFlashOptions& options)
{
    // The test is >= 0 so that a typed 0 counts as given; with > it would turn into 60 s for a
    // single radio.
    if (options.WaitSeconds >= 0)
        return options.WaitSeconds;
    return options.Loop ? 0 : 60;
}

TRecordLabels OptionLabels(const TFlashOptions& options)
{
    TRecordLabels labels;
    // With --ask-serial the serial number stays empty here, and the parser has already refused a
    // --serial beside it.
    if (!options.AskSerial)
        labels.Serial = options.Serial.toStdString();
    labels.WorkOrder = options.WorkOrder.toStdString();
    labels.Technician = options.Technician.toStdString();
    return labels;
}
