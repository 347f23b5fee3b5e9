// Whether a path lies on the opened source device.
#pragma once

#include <cstdint>
#include <string>

// True when the file system holding Path is the device Drive (a device number as SourceDrive
// holds it) or a partition of it. False when Path cannot be examined or Drive is 0.
bool PathOnSourceDevice(const std::string& Path, std::uint64_t Drive);
