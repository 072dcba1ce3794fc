// Start-up: from process start to the main window shown, carrying the demo image, offscreen.
// The parent runs itself as a child several times and takes the median.
#include "core/link/LinkState.h"
#include "core/settings/ProgramFile.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "gui/TavroApplication.h"
#include "tests/support/Windows.h"
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

// Measures start-up by launching this same program nine times with --child. The parent prepares a
// folder with the demo updater and a RADIO.INI that maps COM1 to a pseudo-terminal, so the child
// has a port to open. The child shows the main window and prints one line of three words: "shown",
// its peak memory and whether the port opened. The parent stops its clock when that output
// arrives, so both sides must keep to this format.
static int Child(int argc, char** argv, const QString& folder)
{
    TTavroApplication app(argc, argv);
    SetProgramFilePathOverride(folder + QStringLiteral("/tavro-updater"));
    CreateWindows();
    TheMainWindow()->show();
    QCoreApplication::processEvents();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("shown %ld %d\n", u.ru_maxrss, PortOpen ? 1 : 0);
    std::fflush(stdout);
    DestroyWindows();
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--child")
        return Child(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QFile::copy(QStringLiteral(TAVRO_DEMO_UPDATER_PATH), dir.filePath(QStringLiteral("tavro-updater")));
    int master = -1, slave = -1;
    char name[256] = {};
    // Both ends stay open through all nine runs, because the terminal would go away with its
    // master end.
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return 1;
    QFile ini(dir.filePath(QStringLiteral("RADIO.INI")));
    ini.open(QIODevice::WriteOnly);
    ini.write(QByteArray("[Setup]\nCommsPort=0\n[Ports]\nCOM1=") + name + "\n");
    ini.close();

    QList<double> ms;
    long peakKb = 0;
    for (int i = 0; i < 9; ++i) {
        QProcess child;
        QElapsedTimer t;
        t.start();
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), dir.path()});
        if (!child.waitForReadyRead(10000))
            return 1;
        // Taken before the child is waited for, so deleting its windows does not count.
        const double elapsed = t.nsecsElapsed() / 1e6;
        const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
        child.waitForFinished(10000);
        // A child whose port did not open ends the whole run, since its time would leave out part
        // of the start-up.
        if (words.size() != 3 || words[0] != "shown" || words[2] != "1")
            return 1;
        ms.append(elapsed);
        peakKb = std::max(peakKb, words[1].toLong());
    }
    std::sort(ms.begin(), ms.end());
    // Nine sorted times make index 4 the true median.
    std::printf("start-up to the main window shown (offscreen, demo image carried): median %.1f ms, best %.1f ms (goal <= 250 ms)\n",
                ms[ms.size() / 2], ms.front());
    std::printf("peak memory of the process: %.1f MB (goal <= 60 MB)\n", peakKb / 1024.0);
    ::close(master);
    ::close(slave);
    return 0;
}
