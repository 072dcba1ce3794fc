/*
 * Gives a test a program folder of its own and puts the program's shared state back to its start.
 * Constructing a TTestFolder points the program file path into a temporary directory, and
 * destroying it takes that back. ResetModuleState clears the link, monitor, boot and wait modules,
 * which would otherwise carry over from one test to the next.
 */
#include "tests/support/TestFolder.h"
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/link/StatusMonitor.h"
#include "core/settings/ProgramFile.h"
#include "core/update/BootSequence.h"
#include "core/update/ReplyWait.h"
#include <QFile>

TTestFolder::TTestFolder()
{
    SetProgramFilePathOverride(Path(QStringLiteral("tavro-updater")));
}

TTestFolder::~TTestFolder()
{
    // A newer folder may have taken over already.
    if (ProgramFilePath() == Path(QStringLiteral("tavro-updater")))
        SetProgramFilePathOverride(QString());
}

void TTestFolder::WriteIni(const QByteArray& text) const
{
    QFile f(IniPath());
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text);
}

QByteArray TTestFolder::ReadIni() const
{
    QFile f(IniPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TTestFolder::WriteProgramFile(const QByteArray& bytes) const
{
    QFile f(Path(QStringLiteral("tavro-updater")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as a failure too.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

void ResetModuleState()
{
    ResetLinkState();
    ResetStatusMonitor();
    ResetBootSequence();
    ResetWaitRule();
}

std::unique_ptr<TComm> OpenCom1()
{
    auto comm = std::make_unique<TComm>();
    comm->DeviceName = QStringLiteral("COM1");
    comm->Open();
    // LinkPort gets a plain pointer while the caller owns the port, so the returned object must
    // live as long as anything uses LinkPort.
    LinkPort = comm.get();
    PortOpen = true;
    return comm;
}
