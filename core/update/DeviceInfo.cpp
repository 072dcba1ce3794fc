/*
 * Turns the radio's info reply into display texts. UnscrambleInfoBlock restarts the shared LinkKey
 * and works in place, so it runs once per reply, before DeviceInfoTexts reads the fields.
 */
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
    // Only a count of exactly 5 is accepted, so a shorter name is unknown here, while
    // DescribeCarriedFirmware takes 0 to 5.
    texts.ApplicationKnown = info[16] == 5;
    if (texts.ApplicationKnown)
        texts.ApplicationName.assign(reinterpret_cast<const char*>(info + 17), 5);
    texts.Application = texts.ApplicationKnown ? "Application in unit: " + texts.ApplicationName : "Unknown application in unit";
    texts.VersionKnown = info[22] == 6;
    if (texts.VersionKnown)
        texts.VersionName.assign(reinterpret_cast<const char*>(info + 23), 6);
    texts.Version = texts.VersionKnown ? "Version: " + texts.VersionName : "Unknown version";
    return texts;
}
