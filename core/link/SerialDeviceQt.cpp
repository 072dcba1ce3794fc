// The serial device through Qt SerialPort.
#include "core/link/SerialDevice.h"
#include "core/link/PortNames.h"
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include "core/link/win32/Win32DriverReal.h"
#endif

namespace {

TSerialError Classify(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError: return TSerialError::None;
    case QSerialPort::TimeoutError: return TSerialError::Timeout;
    case QSerialPort::DeviceNotFoundError: return TSerialError::NotFound;
    case QSerialPort::ResourceError: return TSerialError::DeviceGone;
    case QSerialPort::ReadError: return TSerialError::Read;
    case QSerialPort::WriteError: return TSerialError::Write;
    default: return TSerialError::Other;
    }
}

class TQtSerialDevice final : public TSerialDevice {
public:
    explicit TQtSerialDevice(QObject* parent) : TSerialDevice(parent), port(new QSerialPort(this))
    {
        connect(port, &QSerialPort::readyRead, this, &TSerialDevice::ReadyRead);
        connect(port, &QSerialPort::errorOccurred, this,
                [this](QSerialPort::SerialPortError e) { emit ErrorOccurred(Classify(e)); });
    }

    bool Open(const QString& path, int baudRate, QString* why) override
    {
        QString device = path;
#ifdef Q_OS_UNIX
        // Resolve links so that one device has one lock, whatever name it was reached by.
        const QString canonical = QFileInfo(device).canonicalFilePath();
        if (canonical.isEmpty()) {
            *why = QStringLiteral("no such device");
            return false;
        }
        device = canonical;
        struct stat st;
        if (::stat(device.toLocal8Bit().constData(), &st) != 0 || !S_ISCHR(st.st_mode)) {
            *why = QStringLiteral("not a character device");
            return false;
        }
#endif
        port->setPortName(device);
        if (!port->open(QIODevice::ReadWrite)) {
            *why = OpenFailure(device);
            return false;
        }
        const bool settled = port->setBaudRate(baudRate) && port->setDataBits(QSerialPort::Data8) &&
                             port->setParity(QSerialPort::NoParity) && port->setStopBits(QSerialPort::OneStop) &&
                             port->setFlowControl(QSerialPort::NoFlowControl);
        if (!settled) {
            *why = port->errorString();
            port->close();
            return false;
        }
        return true;
    }

    void Close() override
    {
        if (!port->isOpen())
            return;
        port->clear(QSerialPort::AllDirections);
        port->close();
    }

    bool IsOpen() const override { return port->isOpen(); }
    qint64 Read(char* buffer, qint64 n) override { return port->read(buffer, n); }
    qint64 Write(const char* buffer, qint64 n) override { return port->write(buffer, n); }
    qint64 BytesAvailable() const override { return port->bytesAvailable(); }
    void ClearError() override { port->clearError(); }

    bool Present(const QString& device) const override
    {
#ifdef Q_OS_WIN
        // A COM name lives as long as its device: a pulled-out adapter takes it along. It wants
        // the bare name: with "\\.\" in front every device would look gone.
        return RealWin32Driver()->DosDeviceExists(DosDeviceName(device));
#else
        // The name it is opened by: a link under /dev/serial or in [Ports] comes back with the adapter.
        return QFileInfo::exists(device);
#endif
    }

private:
    // Qt SerialPort says "permission" both when the device is not ours to open and when another
    // program holds its lock: only the first is a permission problem.
    QString OpenFailure(const QString& device) const
    {
#ifdef Q_OS_UNIX
        if (port->error() == QSerialPort::PermissionError &&
            ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0)
            return QStringLiteral("busy: another program has the device open");
#endif
        return port->errorString();
    }

    QSerialPort* port;
};

} // namespace

TSerialDevice* NewPlatformSerialDevice(QObject* parent)
{
    return new TQtSerialDevice(parent);
}
