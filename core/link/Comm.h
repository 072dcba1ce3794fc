// The serial component: one port, its line settings, and the receive notification.
#pragma once
#include "core/link/SerialDevice.h"
#include <QObject>
#include <QString>
#include <stdexcept>

class ECommError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TComm : public QObject {
    Q_OBJECT
public:
    explicit TComm(QObject* parent = nullptr);
    ~TComm() override;

    QString DeviceName = QStringLiteral("Com2"); // set only while the port is closed
    int BaudRate = 9600;

    // Closes first if open; opens exclusively at 9600 8N1; throws ECommError on any failure.
    void Open();
    // The same without holding the caller while the driver takes its time (a Bluetooth port whose
    // partner is off): OpenFinished tells how it went. For the openings the program makes by itself.
    void OpenInBackground();
    bool Opening() const { return opening; }
    // Stops watching, discards unread input, releases the device. Harmless when closed.
    void Close();
    bool Enabled() const;

    // Returns at once with up to n bytes that have arrived; -1 when the port is not usable.
    int Read(void* buffer, int n);
    // Hands the bytes over without waiting for them to leave; -1 when the port is not usable.
    int Write(const void* buffer, int n);
    // Bytes waiting to be read.
    int InQueCount() const;

    // How many port errors were seen since the last opening (a failed port is handled once).
    int ErrorsSeen() const { return errorsSeen; }
    // The port's device is there (again): its path exists, or the system lists it. Asked also of
    // a port that never opened, to see it appear.
    bool DevicePresent() const;
    // Why the last DeviceLost was raised, in the system's terms ("no such device", ...).
    QString LostReason() const { return lostReason; }

    // A port error as the serial port reports it. A device that has gone away (a USB adapter
    // pulled out) ends the link and raises DeviceLost; a passing read or write error on a device
    // that is still there is cleared and the link goes on.
    void PortError(TSerialError error);

signals:
    void OnRxChar(QObject* Sender, int Count);
    void DeviceLost(QObject* Sender);
    // A background opening ended: opened, or the window's words and the system's reason.
    void OpenFinished(bool opened, const QString& why);

private:
    void ReadyRead();
    void Opened();
    QString Unavailable(const QString& device, const QString& why) const;

    TSerialDevice* port = nullptr;
    class QTimer* presence;   // once a second while open: a device gone is a link gone, read or not
    bool failed = false;
    bool opening = false;
    int errorsSeen = 0;
    QString lostReason;
    qint64 recentErrorsSince = 0;
    int recentErrors = 0;
};
