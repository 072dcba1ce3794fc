#include "core/update/DeviceInfo.h"
#include "core/update/LinkScrambler.h"

const std::uint8_t ReadCommand[5] = {0x52, 0x00, 0x02, 0x00, 0x00};

void UnscrambleInfoBlock(std::uint8_t* reply)
{
    LinkKey = LinkSeed;
    for (int i = 0; i < DeviceInfoScrambledSize; ++i)
        reply[i] = ScrambleLinkByte(reply[i]);
}

TDeviceInfoTexts DeviceInfoTexts(const std::uint8_t* info)
{
    TDeviceInfoTexts texts;
    if (info[16] == 5)
        texts.Application = "Application in unit: " + std::string(reinterpret_cast<const char*>(info + 17), 5);
    else
        texts.Application = "Unknown application in unit";
    if (info[22] == 6)
        texts.Version = "Version: " + std::string(reinterpret_cast<const char*>(info + 23), 6);
    else
        texts.Version = "Unknown version";
    return texts;
}
