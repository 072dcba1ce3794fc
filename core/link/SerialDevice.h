// One opened serial device, whichever way the platform reaches it: bytes in and out, and errors.
#pragma once
#include <QObject>
#include <QString>
#include <functional>

// What went wrong, in the terms the link cares about.
enum class TSerialError {
    None,
    Timeout,      // nothing to act on
    NotFound,     // the device is not there (any more)
    DeviceGone,   // the device stopped answering the system: an adapter pulled out
    Read,         // a passing read error
    Write,        // a passing write error
    Other,
};

class TSerialDevice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens exclusively at the baud rate, 8N1, no flow control; on failure says why in *why.
    virtual bool Open(const QString& device, int baudRate, QString* why) = 0;
    // The same without holding the caller for as long as the driver takes: OpenFinished tells how
    // it went, from the event loop. A Close meanwhile drops the opening. By default it opens at once.
    virtual void OpenInBackground(const QString& device, int baudRate);
    // Discards what is unread and unsent, and releases the device. Harmless when closed.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    virtual qint64 Read(char* buffer, qint64 n) = 0;
    // Takes the bytes for sending without waiting for them to leave.
    virtual qint64 Write(const char* buffer, qint64 n) = 0;
    virtual qint64 BytesAvailable() const = 0;
    // After a passing error: go on as before.
    virtual void ClearError() = 0;
    // The device is there: its path exists, or the system lists its name. Asked also of a device
    // that is not open, to see it appear.
    virtual bool Present(const QString& device) const = 0;

signals:
    void ReadyRead();
    void ErrorOccurred(TSerialError error);
    void OpenFinished(bool opened, const QString& why);
};

// Why an opening failed when an earlier opening of the same port, superseded, never returned.
QString EarlierOpeningHung();

// The platform's serial device (or the one a test has set).
TSerialDevice* NewSerialDevice(QObject* parent);
// The platform's own: Qt SerialPort, or the Win32 port where Qt has none.
TSerialDevice* NewPlatformSerialDevice(QObject* parent);
// For tests: the devices made from now on come from this (empty: the platform's own again).
void SetSerialDeviceFactory(std::function<TSerialDevice*(QObject*)> factory);
