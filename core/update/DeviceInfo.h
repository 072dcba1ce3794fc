// The identification query: the read command and the texts shown for the radio's info block.
#pragma once
#include <cstdint>
#include <string>

extern const std::uint8_t ReadCommand[5]; // 'R', address 0x00020000 most significant byte first
constexpr std::uint16_t DeviceInfoReplySize = 256;
constexpr int DeviceInfoScrambledSize = 128;

struct TDeviceInfoTexts {
    std::string Application; // the line shown for the application
    std::string Version;     // the line shown for the installed version
    // The fields as the radio holds them, without the lines' words; empty when unknown.
    bool ApplicationKnown = false;
    std::string ApplicationName;
    bool VersionKnown = false;
    std::string VersionName;
};

// Runs bytes 0 to 127 of the reply through the link transform from the seed, in place.
void UnscrambleInfoBlock(std::uint8_t* reply);
// Label texts from an unscrambled info block.
TDeviceInfoTexts DeviceInfoTexts(const std::uint8_t* info);
