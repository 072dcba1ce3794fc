#include "core/link/SerialDevice.h"
#include <QTimer>

void TSerialDevice::OpenInBackground(const QString& device, int baudRate)
{
    QString why;
    const bool opened = Open(device, baudRate, &why);
    QTimer::singleShot(0, this, [this, opened, why] { emit OpenFinished(opened, why); });
}

static std::function<TSerialDevice*(QObject*)>& Factory()
{
    static std::function<TSerialDevice*(QObject*)> factory;
    return factory;
}

void SetSerialDeviceFactory(std::function<TSerialDevice*(QObject*)> factory)
{
    Factory() = std::move(factory);
}

TSerialDevice* NewSerialDevice(QObject* parent)
{
    return Factory() ? Factory()(parent) : NewPlatformSerialDevice(parent);
}
