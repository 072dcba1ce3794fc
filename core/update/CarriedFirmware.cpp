/*
 * Summarises the image already unscrambled in ImageBuffer. The result passed in must come from the
 * search that last filled that buffer, since the version, name, block count and hash are read from
 * there.
 */
#include "core/update/CarriedFirmware.h"
#include "core/update/BlockTransfer.h"
#include "core/update/Container.h"
#include <QCryptographicHash>

TCarriedFirmware DescribeCarriedFirmware(const TContainerResult& container)
{
    TCarriedFirmware f;
    f.Version = CarriedVersion(container);
    const bool usable = container.Found && container.Length >= 0;
    // The image's first bytes are what the radio's identification shows once it is installed.
    if (usable && ImageBuffer[16] <= 5)
        f.Application.assign(reinterpret_cast<const char*>(ImageBuffer + 17), ImageBuffer[16]);
    else
        f.Application = "None";
    // Zero when unusable, so a negative length never reaches the hash, which is then that of empty
    // input.
    f.Size = usable ? container.Length : 0;
    f.Blocks = usable ? CountBlocksToSend(container.Length) : 0;
    f.Sha256 = QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(ImageBuffer), f.Size), QCryptographicHash::Sha256)
                   .toHex()
                   .toStdString();
    return f;
}
