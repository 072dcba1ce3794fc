// Loading the container from a program file of the largest size read, container at its end.
#include "core/settings/ProgramFile.h"
#include "core/update/Container.h"
#include "core/update/TavroConstants.h"
#include "tools/pack/PackContainer.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

// Times LocateContainer on a temporary program file of FileBufferSize bytes with the container at
// its very end. The container is packed from the demo image, and repeated copies of the plain
// updater fill the space before it. A load that finds nothing, or an image of the wrong length,
// ends the run with exit code 1; the time goal is only printed.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QFile demo(QStringLiteral(TAVRO_DEMO_IMAGE_PATH));
    if (!demo.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray image = demo.readAll();
    const std::vector<std::uint8_t> container =
        pack::MakeContainer(std::vector<std::uint8_t>(image.begin(), image.end()), TavroImageKey1, TavroImageKey2);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tavro-updater"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // Program bytes in front, as a large updater would have them (the plain updater holds no marker).
    QFile program(QStringLiteral(TAVRO_UPDATER_PATH));
    if (!program.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray code = program.readAll();
    QByteArray filler;
    while (filler.size() < static_cast<qsizetype>(FileBufferSize - container.size()))
        filler += code;
    // The loop overshoots by up to one copy of the program, so the filler is cut to leave exactly
    // the container's room.
    filler.truncate(static_cast<qsizetype>(FileBufferSize - container.size()));
    file.write(filler);
    file.write(reinterpret_cast<const char*>(container.data()), static_cast<qint64>(container.size()));
    file.close();
    SetProgramFilePathOverride(path);

    constexpr int Loads = 40;
    QList<double> ms;
    for (int i = 0; i < Loads; ++i) {
        QElapsedTimer t;
        t.start();
        const TContainerResult r = LocateContainer();
        // Read before the result is checked, so the check is not timed.
        ms.append(t.nsecsElapsed() / 1e6);
        if (!r.Found || r.Length != image.size())
            return 1;
    }
    std::sort(ms.begin(), ms.end());
    // With 40 sorted times, index 20 is the upper of the two middle ones.
    std::printf("container load, %zu-byte program file: median %.3f ms, best %.3f ms per load (goal <= 5 ms)\n",
                FileBufferSize, ms[Loads / 2], ms.front());
    return 0;
}
