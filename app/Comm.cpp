#include "Comm.h"
#include "PortNames.h"
#include <QFileInfo>
#include <QDateTime>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

TComm::TComm(QObject* parent) : QObject(parent), port(new QSerialPort(this)) {}

TComm::~TComm()
{
    Close();
}

bool TComm::Enabled() const
{
    return port->isOpen() && !failed;
}

void TComm::Open()
{
    Close();
    QString device = PortDevice(DeviceName);
    const QString unavailable = QStringLiteral("%1: unable to open %2").arg(DeviceName, device);
#ifdef Q_OS_UNIX
    // Resolve links so that one device has one lock, whatever name it was reached by.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    if (canonical.isEmpty())
        throw ECommError(unavailable.toStdString() + " (no such device)");
    device = canonical;
    struct stat st;
    if (::stat(device.toLocal8Bit().constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        throw ECommError(unavailable.toStdString() + " (not a character device)");
#endif
    port->setPortName(device);
    if (!port->open(QIODevice::ReadWrite))
        throw ECommError(unavailable.toStdString() + " (" + port->errorString().toStdString() + ")");
    const bool settled = port->setBaudRate(BaudRate) && port->setDataBits(QSerialPort::Data8) &&
                         port->setParity(QSerialPort::NoParity) && port->setStopBits(QSerialPort::OneStop) &&
                         port->setFlowControl(QSerialPort::NoFlowControl);
    if (!settled) {
        const std::string why = port->errorString().toStdString();
        port->close();
        throw ECommError(unavailable.toStdString() + " (" + why + ")");
    }
    failed = false;
    errorsSeen = 0;
    recentErrors = 0;
    openedDevice = device;
    connect(port, &QSerialPort::readyRead, this, &TComm::ReadyRead);
    connect(port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) { PortError(e); });
}

void TComm::Close()
{
    disconnect(port, nullptr, this, nullptr);
    if (port->isOpen()) {
        port->clear(QSerialPort::AllDirections);
        port->close();
    }
    failed = false;
}

void TComm::ReadyRead()
{
    if (!failed)
        emit OnRxChar(this, InQueCount());
}

bool TComm::DevicePresent() const
{
    if (openedDevice.isEmpty())
        return false;
#ifdef Q_OS_WIN
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (info.portName().compare(openedDevice, Qt::CaseInsensitive) == 0)
            return true;
    return false;
#else
    // The name it was opened by: a link under /dev/serial or in [Ports] comes back with the adapter.
    return QFileInfo::exists(PortDevice(DeviceName));
#endif
}

void TComm::PortError(int error)
{
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    ++errorsSeen;
    if (failed)
        return;
    // A passing error on a device that is still there is cleared; one that has gone away keeps
    // reporting errors without end, so a burst of them counts as gone too.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - recentErrorsSince > 1000) {
        recentErrorsSince = now;
        recentErrors = 0;
    }
    ++recentErrors;
    const bool gone = error == QSerialPort::ResourceError || error == QSerialPort::DeviceNotFoundError ||
                      !DevicePresent() || recentErrors > 5;
    if (!gone) {
        port->clearError();
        return;
    }
    // Stop watching once, then let the port go outside the signal that reported it.
    failed = true;
    disconnect(port, nullptr, this, nullptr);
    QTimer::singleShot(0, this, [this] {
        if (failed && port->isOpen())
            port->close();
        if (failed)
            emit DeviceLost(this);
    });
}

int TComm::Read(void* buffer, int n)
{
    if (!Enabled())
        return -1;
    if (n <= 0)
        return 0;
    return static_cast<int>(port->read(static_cast<char*>(buffer), n));
}

int TComm::Write(const void* buffer, int n)
{
    if (!Enabled())
        return -1;
    return static_cast<int>(port->write(static_cast<const char*>(buffer), n));
}

int TComm::InQueCount() const
{
    return Enabled() ? static_cast<int>(port->bytesAvailable()) : 0;
}
