// What tavro-flash tells its user: plain lines, a progress bar on a terminal, a line per tenth of
// the image elsewhere, or one JSON object per line and event.
#pragma once
#include <QString>
#include <cstdio>

class TFlashReport {
public:
    TFlashReport(bool json, bool terminal) : json(json), terminal(terminal) {}

    void Carried(const QString& version);
    void Line(const QString& text);        // a line of the window's own, and its event
    void Greeted();
    void Identified(const QString& application, const QString& version);
    void Starting(int packets);
    void Progress(int done, int total, double secondsLeft);
    // The end of one radio: its number, installed version, result and reason, seconds taken.
    void Result(int radio, const QString& installed, const char* result, const QString& reason, double seconds, bool summary);
    void Error(const QString& text);       // on standard error, and as an event

private:
    void Event(const QString& jsonObject);
    void EndBar();

    bool json;
    bool terminal;
    bool barShown = false;
    int lastTenth = -1;
};
