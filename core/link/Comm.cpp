/*
 * Runs one serial port through opening, use and loss. Both ways of opening begin with Close and,
 * on success, meet in Opened, which hooks up the port's signals and starts the presence timer.
 * Errors from the port and from that timer go through PortError, which either clears them or marks
 * the link failed and raises DeviceLost later, from the event loop.
 */
#include "core/link/Comm.h"
#include "core/link/PortNames.h"
#include <QDateTime>
#include <QTimer>

TComm::TComm(QObject* parent) : QObject(parent), port(NewSerialDevice(this)), presence(new QTimer(this))
{
    presence->setInterval(1000);
    connect(presence, &QTimer::timeout, this, [this] {
        // A device can go without an error: a port looked at while nothing is read.
        if (Enabled() && !DevicePresent())
            PortError(TSerialError::NotFound);
    });
    connect(port, &TSerialDevice::OpenFinished, this, [this](bool opened, const QString& why) {
        // Close resets this flag, so a result that arrives after it is dropped.
        if (!opening)
            return;
        // Cleared before the signal goes out, because Enabled() stays false while it is set.
        opening = false;
        if (opened)
            Opened();
        emit OpenFinished(opened, opened ? QString() : Unavailable(PortDevice(DeviceName), why));
    });
}

TComm::~TComm()
{
    Close();
}

bool TComm::Enabled() const
{
    return port->IsOpen() && !failed && !opening;
}

QString TComm::Unavailable(const QString& device, const QString& why) const
{
    return QStringLiteral("%1: unable to open %2 (%3)").arg(DeviceName, device, why);
}

void TComm::Open()
{
    Close();
    const QString device = PortDevice(DeviceName);
    QString why;
    if (!port->Open(device, BaudRate, &why))
        throw ECommError(Unavailable(device, why).toStdString());
    Opened();
}

void TComm::OpenInBackground()
{
    Close();
    opening = true;
    port->OpenInBackground(PortDevice(DeviceName), BaudRate);
}

void TComm::Opened()
{
    failed = false;
    errorsSeen = 0;
    recentErrors = 0;
    // Connected anew at each opening; the Close before it removed the old connections, so one
    // signal is not handled twice.
    connect(port, &TSerialDevice::ReadyRead, this, &TComm::ReadyRead);
    connect(port, &TSerialDevice::ErrorOccurred, this, &TComm::PortError);
    presence->start();
}

void TComm::Close()
{
    disconnect(port, &TSerialDevice::ReadyRead, this, nullptr);
    disconnect(port, &TSerialDevice::ErrorOccurred, this, nullptr);
    presence->stop();
    opening = false;
    port->Close();
    // This also calls off a DeviceLost still waiting in the event loop.
    failed = false;
}

void TComm::ReadyRead()
{
    if (!failed)
        emit OnRxChar(this, InQueCount());
}

bool TComm::DevicePresent() const
{
    return port->Present(PortDevice(DeviceName));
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
    // The window starts at its first error and does not slide: with errors at 0, 100, 200, 300,
    // 400 and 500 ms the sixth counts as gone, while one at 1001 ms would start again from 1.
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
    presence->stop();
    disconnect(port, &TSerialDevice::ReadyRead, this, nullptr);
    disconnect(port, &TSerialDevice::ErrorOccurred, this, nullptr);
    // The port is closed directly, not through Close(), so `failed` stays set until the next Close
    // or opening. A Close that comes first clears it, and nothing is raised.
    QTimer::singleShot(0, this, [this] {
        if (!failed)
            return;
        port->Close();
        emit DeviceLost(this);
    });
}

int TComm::Read(void* buffer, int n)
{
    // Tested before n, so an unusable port gives -1 even when no bytes are asked for.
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
    // An unusable port counts as empty here, where Read and Write give -1.
    return Enabled() ? static_cast<int>(port->BytesAvailable()) : 0;
}
