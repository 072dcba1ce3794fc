// The serial device through Qt SerialPort.
#include "core/link/SerialDevice.h"
#include "core/link/PortNames.h"
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>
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

// Qt SerialPort says "permission" both when the device is not ours to open and when another
// program holds its lock: only the first is a permission problem.
QString OpenFailure(const QSerialPort& port, const QString& device)
{
#ifdef Q_OS_UNIX
    if (port.error() == QSerialPort::PermissionError && ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0)
        return QStringLiteral("busy: another program has the device open");
#else
    Q_UNUSED(device);
#endif
    return port.errorString();
}

// Opens exclusively at the baud rate, 8N1, no flow control. Safe on any thread that has an event
// loop's dispatcher (the port's notifiers are made on it).
bool OpenPort(QSerialPort& port, const QString& path, int baudRate, QString* why)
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
    port.setPortName(device);
    if (!port.open(QIODevice::ReadWrite)) {
        *why = OpenFailure(port, device);
        return false;
    }
    const bool settled = port.setBaudRate(baudRate) && port.setDataBits(QSerialPort::Data8) &&
                         port.setParity(QSerialPort::NoParity) && port.setStopBits(QSerialPort::OneStop) &&
                         port.setFlowControl(QSerialPort::NoFlowControl);
    if (!settled) {
        *why = port.errorString();
        port.close();
        return false;
    }
    return true;
}

void ClosePort(QSerialPort& port)
{
    if (!port.isOpen())
        return;
    port.clear(QSerialPort::AllDirections);
    port.close();
}

class TQtSerialDevice;

// How long a background opening waits for an earlier one of the same device, which holds the
// device's lock until it has ended: a Bluetooth port's opening takes up to 20 s.
constexpr int AwaitEarlierOpeningMs = 25000;

// A background opening, shared by its thread and the device that asked for it. The port is made
// and opened on a thread of its own; opened, it is handed to the device's thread under the mutex
// if the device still wants it, and closed where it is otherwise. The device lets go of it under
// the same mutex, so that a result never reaches a device that is being destroyed.
struct TQtOpening : std::enable_shared_from_this<TQtOpening> {
    TQtOpening(QString device, int baud, QThread* ownerThread) : Device(std::move(device)), BaudRate(baud), OwnerThread(ownerThread) {}

    // On the opening's thread; earlier: the device's openings let go of before this one.
    void Run(const std::vector<std::shared_ptr<TQtOpening>>& earlier);
    // The device no longer wants it: a port that has reached its thread is closed elsewhere.
    void LetGo();
    // Until it no longer holds the device (failed, closed, or taken), within limitMs.
    bool AwaitReleased(int limitMs)
    {
        std::unique_lock<std::mutex> lock(Mutex);
        return Changed.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return Released; });
    }
    bool HoldsDevice()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return !Released;
    }
    // The port for the device's thread, or null with the reason in *why.
    QSerialPort* Take(QString* why)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        QSerialPort* taken = Port;
        Port = nullptr;
        *why = Why;
        // Taken, it is the device's to close, which it does before it opens anew.
        Released = true;
        Changed.notify_all();
        return taken;
    }

    const QString Device;
    const int BaudRate;
    QThread* const OwnerThread;
    std::mutex Mutex;
    std::condition_variable Changed;
    TQtSerialDevice* Owner = nullptr;
    QSerialPort* Port = nullptr; // opened and on the owner's thread, until taken or let go
    QString Why;
    bool Released = false;

private:
    void MarkReleased()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Released = true;
        Changed.notify_all();
    }
    // Closes an opened port on a thread of its own: a driver may hold a close too.
    static void CloseElsewhere(QSerialPort* port, std::shared_ptr<TQtOpening> opening);
};

// Until every earlier opening of the device has let go of it, within the limit for each.
bool EarlierReleased(const std::vector<std::shared_ptr<TQtOpening>>& openings, const QString& device)
{
    for (const auto& o : openings)
        if (o->Device == device && !o->AwaitReleased(AwaitEarlierOpeningMs))
            return false;
    return true;
}

class TQtSerialDevice final : public TSerialDevice {
public:
    explicit TQtSerialDevice(QObject* parent) : TSerialDevice(parent) { Adopt(new QSerialPort); }
    ~TQtSerialDevice() override { Close(); }

    bool Open(const QString& path, int baudRate, QString* why) override
    {
        Close();
        // The device's earlier opening in the background holds its lock until it has ended.
        if (!EarlierReleased(dropped, path)) {
            *why = EarlierOpeningHung();
            return false;
        }
        return OpenPort(*port, path, baudRate, why);
    }

    void OpenInBackground(const QString& path, int baudRate) override
    {
        Close();
        auto opening = std::make_shared<TQtOpening>(path, baudRate, thread());
        opening->Owner = this;
        pending = opening;
        QThread* worker = QThread::create([opening, earlier = dropped] { opening->Run(earlier); });
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
    }

    void Close() override
    {
        if (pending) {
            pending->LetGo();
            dropped.push_back(std::move(pending));
            pending.reset();
        }
        dropped.erase(std::remove_if(dropped.begin(), dropped.end(), [](const auto& o) { return !o->HoldsDevice(); }), dropped.end());
        ClosePort(*port);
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

    void OpenedInBackground(const std::shared_ptr<TQtOpening>& opening)
    {
        if (opening != pending) {
            opening->LetGo(); // closed or opened anew meanwhile: its port is nobody's
            return;
        }
        pending.reset();
        QString why;
        QSerialPort* opened = opening->Take(&why);
        if (!opened) {
            emit OpenFinished(false, why);
            return;
        }
        Adopt(opened);
        emit OpenFinished(true, QString());
    }

private:
    void Adopt(QSerialPort* opened)
    {
        delete port; // closed: only a closed device opens anew
        port = opened;
        port->setParent(this);
        connect(port, &QSerialPort::readyRead, this, &TSerialDevice::ReadyRead);
        connect(port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) { emit ErrorOccurred(Classify(e)); });
    }

    QSerialPort* port = nullptr;
    std::shared_ptr<TQtOpening> pending;               // the opening whose result is wanted
    std::vector<std::shared_ptr<TQtOpening>> dropped;  // let go of, and perhaps still holding the device
};

void TQtOpening::Run(const std::vector<std::shared_ptr<TQtOpening>>& earlier)
{
    QString why;
    bool opened = false;
    auto* port = new QSerialPort;
    if (!EarlierReleased(earlier, Device))
        why = EarlierOpeningHung();
    else
        opened = OpenPort(*port, Device, BaudRate, &why);
    std::unique_lock<std::mutex> lock(Mutex);
    Why = why;
    if (opened && Owner) {
        port->moveToThread(OwnerThread);
        Port = port;
    } else {
        lock.unlock();
        ClosePort(*port);
        delete port;
        lock.lock();
        Released = true;
        Changed.notify_all();
    }
    if (Owner)
        QMetaObject::invokeMethod(Owner, [owner = Owner, self = shared_from_this()] { owner->OpenedInBackground(self); }, Qt::QueuedConnection);
}

void TQtOpening::LetGo()
{
    QSerialPort* left = nullptr;
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Owner = nullptr;
        left = Port;
        Port = nullptr;
    }
    if (left)
        CloseElsewhere(left, shared_from_this());
}

void TQtOpening::CloseElsewhere(QSerialPort* port, std::shared_ptr<TQtOpening> opening)
{
    port->setParent(nullptr);
    QThread* closer = QThread::create([port, opening] {
        ClosePort(*port);
        delete port;
        opening->MarkReleased();
    });
    port->moveToThread(closer);
    QObject::connect(closer, &QThread::finished, closer, &QObject::deleteLater);
    closer->start();
}

} // namespace

TSerialDevice* NewPlatformSerialDevice(QObject* parent)
{
    return new TQtSerialDevice(parent);
}
