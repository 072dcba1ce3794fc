// What the container held in ImageBuffer carries: for the log, --show and the audit record.
#pragma once
#include "core/update/ContainerSearch.h"
#include "flash/FlashReport.h"

TCarriedFirmware DescribeCarriedFirmware(const TContainerResult& container);
