#include "flash/FlashReport.h"
#include "core/update/TimeLeft.h"
#include <QJsonDocument>
#include <QJsonObject>

namespace {
QString MinutesSeconds(double seconds)
{
    char text[16];
    return QString::fromLatin1(FormatMinutesSeconds(seconds, text, sizeof text));
}

void Print(std::FILE* to, const QString& text)
{
    std::fputs(text.toUtf8().constData(), to);
    std::fflush(to);
}
} // namespace

void TFlashReport::Event(const QString& jsonText)
{
    Print(stdout, jsonText + QLatin1Char('\n'));
}

static QString Json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void TFlashReport::EndBar()
{
    if (barShown) {
        Print(stdout, QStringLiteral("\n"));
        barShown = false;
    }
}

void TFlashReport::Carried(const QString& version)
{
    if (json)
        Event(Json({{QStringLiteral("event"), QStringLiteral("carried")}, {QStringLiteral("version"), version}}));
    else
        Print(stdout, QStringLiteral("This program contains software version: %1\n").arg(version));
}

void TFlashReport::Line(const QString& text)
{
    if (json) {
        Event(Json({{QStringLiteral("event"), QStringLiteral("line")}, {QStringLiteral("text"), text}}));
        return;
    }
    EndBar();
    Print(stdout, text + QLatin1Char('\n'));
}

void TFlashReport::Greeted()
{
    if (json)
        Event(Json({{QStringLiteral("event"), QStringLiteral("greeting")}}));
}

void TFlashReport::Identified(const QString& application, const QString& version)
{
    if (json) {
        Event(Json({{QStringLiteral("event"), QStringLiteral("identified")}, {QStringLiteral("application"), application},
                    {QStringLiteral("version"), version}}));
        return;
    }
    Print(stdout, application + QLatin1Char('\n') + version + QLatin1Char('\n'));
}

void TFlashReport::Starting(int)
{
    lastTenth = -1;
}

void TFlashReport::Progress(int done, int total, double secondsLeft)
{
    const int percent = total > 0 ? done * 100 / total : 100;
    if (terminal && !json) {
        // One line, redrawn in place.
        const int width = 30;
        const int filled = total > 0 ? done * width / total : width;
        Print(stdout, QStringLiteral("\r[%1%2] %3%  %4/%5 blocks  %6 left ")
                          .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                          .arg(percent, 3)
                          .arg(done)
                          .arg(total)
                          .arg(MinutesSeconds(secondsLeft)));
        barShown = true;
        return;
    }
    // Elsewhere a line at every tenth of the image, never a carriage return.
    const int tenth = total > 0 ? done * 10 / total : 10;
    if (tenth == lastTenth)
        return;
    lastTenth = tenth;
    if (json)
        Event(Json({{QStringLiteral("event"), QStringLiteral("progress")}, {QStringLiteral("percent"), percent},
                    {QStringLiteral("blocks"), done}, {QStringLiteral("of"), total},
                    {QStringLiteral("secondsLeft"), qRound(secondsLeft)}}));
    else
        Print(stdout, QStringLiteral("%1% (%2/%3 blocks, %4 left)\n").arg(percent).arg(done).arg(total).arg(MinutesSeconds(secondsLeft)));
}

void TFlashReport::Result(int radio, const QString& installed, const char* result, const QString& reason, double seconds, bool summary)
{
    if (json) {
        Event(Json({{QStringLiteral("event"), QStringLiteral("result")}, {QStringLiteral("radio"), radio},
                    {QStringLiteral("installed"), installed}, {QStringLiteral("result"), QString::fromLatin1(result)},
                    {QStringLiteral("reason"), reason}, {QStringLiteral("seconds"), qRound(seconds * 10) / 10.0}}));
        return;
    }
    EndBar();
    if (summary)
        Print(stdout, QStringLiteral("radio %1: installed %2, %3, %4 s\n")
                          .arg(radio)
                          .arg(installed.isEmpty() ? QStringLiteral("unknown") : installed, QString::fromLatin1(result))
                          .arg(seconds, 0, 'f', 1));
}

void TFlashReport::Error(const QString& text)
{
    EndBar();
    if (json)
        Event(Json({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("text"), text}}));
    Print(stderr, QStringLiteral("tavro-flash: ") + text + QLatin1Char('\n'));
}
