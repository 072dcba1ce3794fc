/*
 * Gives devices a default background opening and creates them through a replaceable factory.
 */
#include "core/link/SerialDevice.h"
#include <QTimer>

void TSerialDevice::OpenInBackground(const QString& device, int baudRate)
{
    QString why;
    const bool opened = Open(device, baudRate, &why);
    // The zero timer lets the caller return before OpenFinished arrives; with this as context, a
    // destroyed device emits nothing.
    QTimer::singleShot(0, this, [this, opened, why] { emit OpenFinished(opened, why); });
}

QString EarlierOpeningHung()
{
    return QStringLiteral("an earlier opening of it has not returned: its driver may be hung; pull the adapter out and plug it in again");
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
    // An empty std::function tests false, which selects the platform's device.
    return Factory() ? Factory()(parent) : NewPlatformSerialDevice(parent);
}
