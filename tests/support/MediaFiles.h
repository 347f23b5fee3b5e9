// ASF and ISO media files built with their real structure for the carving tests: ASF objects
// with their GUIDs and a data object of packets; ISO boxes (ftyp, moov with mvhd, mdat, free),
// big-endian, with 32- or 64-bit sizes. And the real files committed under tests/fixtures/media.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/AsfGuids.h"
#include "support/RecoveryKit.h"

namespace kit {

inline void Put64(TBytes& B, std::uint64_t V) {
  for (int i = 0; i < 8; ++i) B.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
}
inline void Patch64(TBytes& B, std::size_t At, std::uint64_t V) {
  for (int i = 0; i < 8; ++i) B[At + i] = static_cast<std::uint8_t>(V >> (8 * i));
}
inline void PutGuid(TBytes& B, const std::uint8_t (&G)[16]) { B.insert(B.end(), G, G + 16); }
inline void PutGuid(TBytes& B, const std::uint8_t (&Family)[16], std::uint8_t First) {
  PutGuid(B, Family);
  B[B.size() - 16] = First;
}

// GUIDs of objects the walks treat as foreign (neither accepted family).
inline constexpr std::uint8_t AsfStreamPropertiesGuid[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                             0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr std::uint8_t AsfHeaderExtensionGuid[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                                            0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr std::uint8_t AsfSimpleIndexGuid[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                                        0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
inline constexpr std::uint8_t AsfVideoMediaGuid[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                                       0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
inline constexpr std::uint8_t AsfFileId[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                               0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01, 0x02};

struct TAsfLayout {
  bool FilePropertiesFirst = true;  // false: a stream properties object first (a WMV sector)
  std::uint32_t Packets = 20;
  std::uint32_t PacketBytes = 700;
  std::uint32_t HeaderPadding = 0;   // reserved bytes of a header extension object
  bool Index = true;                 // a simple index object after the data object
  std::uint32_t Seed = 1;
};

struct TAsfFile {
  TBytes Bytes;
  std::size_t DataEnd = 0;  // end of the data object
};

inline void PutFileProperties(TBytes& B, std::uint32_t Packets, std::uint32_t PacketBytes) {
  PutGuid(B, AsfFilePropertiesGuid);
  Put64(B, 104);
  PutGuid(B, AsfFileId);
  Put64(B, 0);  // file size, patched
  Put64(B, 0x01D0000000000000ull);  // creation date
  Put64(B, Packets);
  Put64(B, 100000000);  // play duration, 100 ns units
  Put64(B, 90000000);   // send duration
  Put64(B, 3000);       // preroll, ms
  Put32(B, 0x2);        // seekable
  Put32(B, PacketBytes);
  Put32(B, PacketBytes);
  Put32(B, 800000);
}

inline void PutStreamProperties(TBytes& B) {
  PutGuid(B, AsfStreamPropertiesGuid);
  Put64(B, 78);
  PutGuid(B, AsfVideoMediaGuid);
  PutGuid(B, AsfVideoMediaGuid);  // error correction type: any GUID does for the walk
  Put64(B, 0);
  Put32(B, 0), Put32(B, 0);
  Put16(B, 1);
  Put32(B, 0);
}

// A header object, a data object of fixed-size packets, optionally a simple index object. The
// File Properties' File Size is the whole file.
inline TAsfFile MakeAsf(const TAsfLayout& L = {}) {
  TBytes b;
  PutGuid(b, AsfHeaderGuid);
  Put64(b, 0);
  Put32(b, 3);
  b.push_back(0x01), b.push_back(0x02);
  std::size_t fileSizeAt;
  if (L.FilePropertiesFirst) {
    fileSizeAt = b.size() + 40;
    PutFileProperties(b, L.Packets, L.PacketBytes);
    PutStreamProperties(b);
  } else {
    PutStreamProperties(b);
    fileSizeAt = b.size() + 40;
    PutFileProperties(b, L.Packets, L.PacketBytes);
  }
  PutGuid(b, AsfHeaderExtensionGuid);
  Put64(b, 46 + L.HeaderPadding);
  PutGuid(b, AsfHeaderExtensionGuid);
  Put16(b, 6);
  Put32(b, L.HeaderPadding);
  b.insert(b.end(), L.HeaderPadding, 0);
  Patch64(b, 16, b.size());
  PutGuid(b, AsfDataGuid);
  Put64(b, 50 + static_cast<std::uint64_t>(L.Packets) * L.PacketBytes);
  PutGuid(b, AsfFileId);
  Put64(b, L.Packets);
  b.push_back(0x01), b.push_back(0x01);
  for (std::uint32_t p = 0; p < L.Packets; ++p) {
    const std::size_t at = b.size();
    b.push_back(0x82), b.push_back(0x00), b.push_back(0x00);  // error correction data
    b.push_back(0x11), b.push_back(0x5D);                      // length type flags, properties
    PutNoise(b, L.PacketBytes - (b.size() - at), L.Seed * 131 + p);
  }
  TAsfFile f;
  f.DataEnd = b.size();
  if (L.Index) {
    PutGuid(b, AsfSimpleIndexGuid);
    Put64(b, 56 + 6 * 4);
    PutGuid(b, AsfFileId);
    Put64(b, 10000000);
    Put32(b, 1);
    Put32(b, 4);
    for (std::uint32_t i = 0; i < 4; ++i) Put32(b, i * L.Packets / 4), Put16(b, 1);
  }
  Patch64(b, fileSizeAt, b.size());
  f.Bytes = std::move(b);
  return f;
}

// An ASF object with a GUID of the given family and first byte, of Size bytes.
inline void PutAsfObject(TBytes& B, const std::uint8_t (&Guid)[16], std::uint64_t Size, std::uint8_t First) {
  PutGuid(B, Guid, First);
  Put64(B, Size);
  B.insert(B.end(), static_cast<std::size_t>(Size - 24), 0x5A);
}

// ISO boxes.
inline void PutBE32(TBytes& B, std::uint32_t V) {
  for (int i = 3; i >= 0; --i) B.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
}
inline void PutBE64(TBytes& B, std::uint64_t V) {
  for (int i = 7; i >= 0; --i) B.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
}
inline void PatchBE32(TBytes& B, std::size_t At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) B[At + i] = static_cast<std::uint8_t>(V >> (8 * (3 - i)));
}

// ftyp with a major brand, its minor version and compatible brands; Size overrides its size field.
inline void PutFtyp(TBytes& B, const char* Brand, std::uint32_t Extra = 0) {
  const std::size_t at = B.size();
  PutBE32(B, 0);
  PutTag(B, "ftyp");
  PutTag(B, Brand);
  PutBE32(B, 0x200);
  PutTag(B, Brand);
  PutTag(B, "isom");
  B.insert(B.end(), Extra, 0x20);
  PatchBE32(B, at, static_cast<std::uint32_t>(B.size() - at));
}

// A moov box of Size bytes: mvhd, then a free box inside as filler.
inline void PutMoov(TBytes& B, std::uint32_t Size) {
  const std::size_t at = B.size();
  PutBE32(B, Size);
  PutTag(B, "moov");
  PutBE32(B, 108);
  PutTag(B, "mvhd");
  PutBE32(B, 0);  // version, flags
  PutBE32(B, 0), PutBE32(B, 0);
  PutBE32(B, 1000);   // time scale
  PutBE32(B, 10000);  // duration
  PutBE32(B, 0x00010000);
  B.push_back(0x01), B.push_back(0x00);
  B.insert(B.end(), 10, 0);
  for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) PutBE32(B, v);
  B.insert(B.end(), 24, 0);
  PutBE32(B, 2);  // next track id
  const std::size_t used = B.size() - at;
  if (Size >= used + 8) {
    PutBE32(B, static_cast<std::uint32_t>(Size - used));
    PutTag(B, "free");
    B.insert(B.end(), Size - used - 8, 0);
  } else {
    B.resize(at + Size);
  }
}

// An mdat box with Payload bytes of noise; Large writes size 1 and a 64-bit size.
inline void PutMdat(TBytes& B, std::uint32_t Payload, bool Large = false, std::uint32_t Seed = 9) {
  if (Large) {
    PutBE32(B, 1);
    PutTag(B, "mdat");
    PutBE64(B, 16ull + Payload);
  } else {
    PutBE32(B, 8 + Payload);
    PutTag(B, "mdat");
  }
  PutNoise(B, Payload, Seed);
}

inline void PutBox(TBytes& B, const char* Type, std::uint32_t Size, std::uint8_t Fill = 0) {
  PutBE32(B, Size);
  PutTag(B, Type);
  B.insert(B.end(), Size - 8, Fill);
}

// ftyp + moov + mdat (+ free): a whole file, its own length.
inline TBytes MakeIsoMedia(const char* Brand, std::uint32_t MoovBytes = 1000, std::uint32_t MdatPayload = 20000,
                           bool Large = false, std::uint32_t FreeBytes = 0) {
  TBytes b;
  PutFtyp(b, Brand);
  PutMoov(b, MoovBytes);
  PutMdat(b, MdatPayload, Large);
  if (FreeBytes) PutBox(b, "free", FreeBytes);
  return b;
}

// A file of tests/fixtures/media (real files made once with an encoder).
inline TBytes MediaFixture(const std::string& Name) {
  TBytes b = ReadAll(std::string(QM_TEST_FIXTURES) + "/media/" + Name);
  EXPECT_FALSE(b.empty()) << "fixture " << Name << " missing";
  return b;
}

}  // namespace kit
