// What the container held in ImageBuffer carries: for --show, the log and the shop's record.
#pragma once
#include "core/update/ContainerSearch.h"
#include <string>

struct TCarriedFirmware {
    std::string Version;      // raw; "None" when there is none
    std::string Application;  // raw
    int Size = 0;             // payload bytes
    int Blocks = 0;           // blocks a whole write sends
    std::string Sha256;       // of the plain payload, lower-case hex
};

TCarriedFirmware DescribeCarriedFirmware(const TContainerResult& container);
