#include "core/link/Comm.h"
#include "core/link/PortNames.h"
#include <QFileInfo>
#include <QDateTime>
#include <QTimer>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

TComm::TComm(QObject* parent) : QObject(parent), port(NewSerialDevice(this)) {}

TComm::~TComm()
{
    Close();
}

bool TComm::Enabled() const
{
    return port->IsOpen() && !failed;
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
    QString why;
    if (!port->Open(device, BaudRate, &why))
        throw ECommError(unavailable.toStdString() + " (" + why.toStdString() + ")");
    failed = false;
    errorsSeen = 0;
    recentErrors = 0;
    openedDevice = device;
    connect(port, &TSerialDevice::ReadyRead, this, &TComm::ReadyRead);
    connect(port, &TSerialDevice::ErrorOccurred, this, &TComm::PortError);
}

void TComm::Close()
{
    disconnect(port, nullptr, this, nullptr);
    port->Close();
    failed = false;
}

void TComm::ReadyRead()
{
    if (!failed)
        emit OnRxChar(this, InQueCount());
}

bool TComm::DevicePresent() const
{
#ifdef Q_OS_WIN
    // A COM name lives as long as its device: a pulled-out adapter takes it along.
    wchar_t target[512];
    // It wants the bare name: with "\\.\" in front every device would look gone.
    const QString name = DosDeviceName(openedDevice.isEmpty() ? PortDevice(DeviceName) : openedDevice);
    return QueryDosDeviceW(reinterpret_cast<const wchar_t*>(name.utf16()), target, 512) != 0;
#else
    // The name it was opened by: a link under /dev/serial or in [Ports] comes back with the adapter.
    return QFileInfo::exists(PortDevice(DeviceName));
#endif
}

void TComm::PortError(TSerialError error)
{
    if (error == TSerialError::None || error == TSerialError::Timeout)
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
    const bool gone = error == TSerialError::DeviceGone || error == TSerialError::NotFound ||
                      !DevicePresent() || recentErrors > 5;
    if (!gone) {
        port->ClearError();
        return;
    }
    if (error == TSerialError::NotFound || !DevicePresent())
        lostReason = QStringLiteral("no such device");
    else if (error == TSerialError::DeviceGone)
        lostReason = QStringLiteral("the device stopped answering (removed)");
    else
        lostReason = QStringLiteral("errors without end on a device that is still listed");
    // Stop watching once, then let the port go outside the signal that reported it.
    failed = true;
    disconnect(port, nullptr, this, nullptr);
    QTimer::singleShot(0, this, [this] {
        if (!failed)
            return;
        port->Close();
        emit DeviceLost(this);
    });
}

int TComm::Read(void* buffer, int n)
{
    if (!Enabled())
        return -1;
    if (n <= 0)
        return 0;
    return static_cast<int>(port->Read(static_cast<char*>(buffer), n));
}

int TComm::Write(const void* buffer, int n)
{
    if (!Enabled())
        return -1;
    return static_cast<int>(port->Write(static_cast<const char*>(buffer), n));
}

int TComm::InQueCount() const
{
    return Enabled() ? static_cast<int>(port->BytesAvailable()) : 0;
}
