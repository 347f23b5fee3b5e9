// ASF object GUIDs as they stand on disk (the first three groups little-endian). They are
// compared over all 16 bytes, zero bytes included; a family over its bytes 1 to 15.
#pragma once

#include <cstdint>
#include <cstring>

inline constexpr std::uint8_t AsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr std::uint8_t AsfFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                           0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr std::uint8_t AsfDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// 75B226xx-668E-11CF-A6D9-00AA0062CE6C: the Header Object, the Data Object and their kin.
inline constexpr std::uint8_t AsfFirstFamily[16] = {0x00, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// D2D0A4xx-E307-11D2-97F0-00A0C95EA850.
inline constexpr std::uint8_t AsfSecondFamily[16] = {0x00, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                     0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};

inline bool AsfGuidIs(const std::uint8_t* Bytes, const std::uint8_t (&Guid)[16]) {
  return std::memcmp(Bytes, Guid, 16) == 0;
}

// Byte 0 may hold any value.
inline bool AsfGuidInFamily(const std::uint8_t* Bytes, const std::uint8_t (&Family)[16]) {
  return std::memcmp(Bytes + 1, Family + 1, 15) == 0;
}
