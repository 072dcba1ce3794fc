// One opened serial device, whichever way the platform reaches it: bytes in and out, and errors.
#pragma once
#include <QObject>
#include <QString>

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
    // Discards what is unread and unsent, and releases the device. Harmless when closed.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    virtual qint64 Read(char* buffer, qint64 n) = 0;
    // Takes the bytes for sending without waiting for them to leave.
    virtual qint64 Write(const char* buffer, qint64 n) = 0;
    virtual qint64 BytesAvailable() const = 0;
    // After a passing error: go on as before.
    virtual void ClearError() = 0;

signals:
    void ReadyRead();
    void ErrorOccurred(TSerialError error);
};

// The platform's serial device.
TSerialDevice* NewSerialDevice(QObject* parent);
