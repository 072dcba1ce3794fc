#include "core/settings/TechnicianCertificates.h"
#include <QSettings>

namespace {
// A name may hold a slash or a backslash, which the settings take as a group: the key is its UTF-8 in hex.
QString Key(const QString& technician)
{
    return QStringLiteral("Record/Certificates/") + QString::fromLatin1(technician.toUtf8().toHex());
}
} // namespace

TTechnicianCertificate TechnicianCertificate(const QString& technician)
{
    if (technician.isEmpty())
        return {};
    const QSettings user(QStringLiteral("Corvane"), QStringLiteral("Tavro updater"));
    const QString key = Key(technician);
    return {user.value(key + QStringLiteral("/Number")).toString(), user.value(key + QStringLiteral("/Kind")).toString()};
}

void SaveTechnicianCertificate(const QString& technician, const TTechnicianCertificate& certificate)
{
    if (technician.isEmpty())
        return;
    QSettings user(QStringLiteral("Corvane"), QStringLiteral("Tavro updater"));
    const QString key = Key(technician);
    if (certificate.Number.isEmpty() && certificate.Kind.isEmpty()) {
        user.remove(key);
        return;
    }
    user.setValue(key + QStringLiteral("/Number"), certificate.Number);
    user.setValue(key + QStringLiteral("/Kind"), certificate.Kind);
}
