#include "engine/ScanSettings.h"

std::uint32_t TypeSelection = 0xE7A0;
