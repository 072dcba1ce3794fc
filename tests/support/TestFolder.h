// A program folder for one test: the program file's path points into it, RADIO.INI lives in it.
#pragma once
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TTestFolder {
public:
    TTestFolder();
    ~TTestFolder();
    QString Path(const QString& name) const { return dir.filePath(name); }
    QString IniPath() const { return Path(QStringLiteral("RADIO.INI")); }
    void WriteIni(const QByteArray& text) const;
    QByteArray ReadIni() const;
    // Makes the program file a copy of the given bytes.
    void WriteProgramFile(const QByteArray& bytes) const;

private:
    QTemporaryDir dir;
};

// A file's bytes (none when it cannot be read), and a file made of the given bytes.
QByteArray ReadBytes(const QString& path);
bool WriteBytes(const QString& path, const QByteArray& bytes);

// Resets every module's state to its start values.
void ResetModuleState();

class TComm;
#include <memory>
// Opens COM1 (mapped by the test's RADIO.INI) as the program's port: LinkPort and PortOpen are set.
std::unique_ptr<TComm> OpenCom1();
