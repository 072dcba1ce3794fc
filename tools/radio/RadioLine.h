// The radio's end of the serial line. On Unix the master of a pseudo-terminal whose slave the
// updater opens; on Windows one port of a null-modem pair named by TAVRO_NULL_MODEM ("COM1,COM5":
// the updater opens the first, the radio the second; "COM1,COM5;COM2,COM6" names two pairs).
// Where TAVRO_NULL_MODEM_CONTROL names a folder, whoever made the pairs (scripts/windows) pulls
// a pair out and plugs it back in when asked there (pair-COM1.want: "pulled" or "plugged"; done
// when pair-COM1.state says the same): the updater's port then goes away as a pulled
// adapter's does, and comes back.
#pragma once
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

class TRadioLine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TRadioLine() override;

    virtual bool Open(QString* error);
    virtual void Close();
    // Closes its end as a pulled adapter goes: the updater's end goes away too.
    virtual void Unplug();
    virtual bool IsOpen() const;
    // What the updater opens to reach this radio: a device path, or a COM name.
    virtual QString UpdaterEnd() const { return updaterEnd; }

    // Without blocking: bytes read, 0 when none are waiting, -1 when the line is closed.
    virtual qint64 Read(char* buffer, qint64 n);
    // Without blocking: bytes taken (perhaps fewer than n, or none), -1 when the line is closed.
    virtual qint64 Write(const char* buffer, qint64 n);

    // Which null-modem pair (Windows): 0 for the first.
    int Pair = 0;

signals:
    void Readable();

protected:
    QString updaterEnd;

private:
#ifdef _WIN32
    void* handle = nullptr;
    QTimer* poll = nullptr;
#else
    int masterFd = -1;
    int slaveFd = -1;
    QSocketNotifier* notifier = nullptr;
#endif
};
