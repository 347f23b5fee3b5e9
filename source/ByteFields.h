// Little- and big-endian fields of sectors and files, read through memcpy at any alignment.
#pragma once

#include <cstdint>
#include <cstring>

inline std::uint16_t GetLE16(const void* P) {
  std::uint8_t b[2];
  std::memcpy(b, P, 2);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline std::uint32_t GetLE32(const void* P) {
  std::uint8_t b[4];
  std::memcpy(b, P, 4);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

inline std::uint64_t GetLE64(const void* P) {
  const auto* b = static_cast<const std::uint8_t*>(P);
  return static_cast<std::uint64_t>(GetLE32(b)) | (static_cast<std::uint64_t>(GetLE32(b + 4)) << 32);
}

inline std::uint16_t GetBE16(const void* P) {
  std::uint8_t b[2];
  std::memcpy(b, P, 2);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

inline std::uint32_t GetBE32(const void* P) {
  std::uint8_t b[4];
  std::memcpy(b, P, 4);
  return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
         (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
}

inline std::uint64_t GetBE64(const void* P) {
  const auto* b = static_cast<const std::uint8_t*>(P);
  return (static_cast<std::uint64_t>(GetBE32(b)) << 32) | GetBE32(b + 4);
}

inline void PutLE16(void* P, std::uint16_t V) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(V), static_cast<std::uint8_t>(V >> 8)};
  std::memcpy(P, b, 2);
}

inline void PutLE32(void* P, std::uint32_t V) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(V), static_cast<std::uint8_t>(V >> 8),
                             static_cast<std::uint8_t>(V >> 16), static_cast<std::uint8_t>(V >> 24)};
  std::memcpy(P, b, 4);
}

inline void PutBE32(void* P, std::uint32_t V) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(V >> 24), static_cast<std::uint8_t>(V >> 16),
                             static_cast<std::uint8_t>(V >> 8), static_cast<std::uint8_t>(V)};
  std::memcpy(P, b, 4);
}
