// The language module's image, compressed as one zlib stream by the build.
#pragma once

#include <cstdint>

extern const std::uint8_t FaceDllData[];
extern const std::int32_t FaceDllSize;  // bytes of FaceDllData
