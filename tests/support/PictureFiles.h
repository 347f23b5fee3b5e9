// Picture and camera RAW files built with their real structure for the walker tests: JPEG
// segments and entropy-coded data, BMP headers, PNG chunks with their CRCs, TIFF IFDs in either
// byte order, X3F and RAF headers. Also sparse images for the files that reach far.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/RecoveryKit.h"

namespace pics {

using kit::TBytes;

inline void PutBE16(TBytes& B, std::uint16_t V) {
  B.push_back(static_cast<std::uint8_t>(V >> 8));
  B.push_back(static_cast<std::uint8_t>(V));
}
inline void PutBE32(TBytes& B, std::uint32_t V) {
  PutBE16(B, static_cast<std::uint16_t>(V >> 16));
  PutBE16(B, static_cast<std::uint16_t>(V));
}
inline void PutText(TBytes& B, const char* Text, std::size_t Count) { B.insert(B.end(), Text, Text + Count); }

// A marker segment: FF, code, the length counting itself, the payload.
inline void PutSegment(TBytes& B, std::uint8_t Code, const TBytes& Payload) {
  B.push_back(0xFF);
  B.push_back(Code);
  PutBE16(B, static_cast<std::uint16_t>(Payload.size() + 2));
  B.insert(B.end(), Payload.begin(), Payload.end());
}

// Entropy-coded bytes: every FF stuffed with 00, a restart marker every RestartEvery bytes.
inline void PutEntropy(TBytes& B, std::size_t Count, std::uint32_t Seed, std::size_t RestartEvery = 700) {
  std::mt19937 rng(Seed);
  std::uint8_t restart = 0;
  for (std::size_t i = 0; i < Count; ++i) {
    const auto v = static_cast<std::uint8_t>(rng());
    B.push_back(v);
    if (v == 0xFF) B.push_back(0x00);
    if (RestartEvery && i % RestartEvery == RestartEvery - 1) {
      B.push_back(0xFF);
      B.push_back(static_cast<std::uint8_t>(0xD0 + (restart++ & 7)));
    }
  }
}

// A baseline JPEG: APP0 (JFIF), APP1 (Exif) of App1Bytes, DQT, SOF0, DHT, SOS, ScanBytes of
// entropy-coded data, EOI.
inline TBytes MakeJpeg(std::size_t App1Bytes, std::size_t ScanBytes, std::uint32_t Seed = 1) {
  TBytes b = {0xFF, 0xD8};
  PutSegment(b, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 72, 0, 72, 0, 0});
  if (App1Bytes) {
    TBytes exif = {'E', 'x', 'i', 'f', 0, 0};
    kit::PutNoise(exif, App1Bytes, Seed);
    PutSegment(b, 0xE1, exif);
  }
  TBytes dqt = {0};
  for (int i = 0; i < 64; ++i) dqt.push_back(static_cast<std::uint8_t>(1 + i));
  PutSegment(b, 0xDB, dqt);
  PutSegment(b, 0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
  TBytes dht = {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 12; ++i) dht.push_back(static_cast<std::uint8_t>(i));
  PutSegment(b, 0xC4, dht);
  PutSegment(b, 0xDD, {0, 4});  // restart interval
  PutSegment(b, 0xDA, {1, 1, 0x00, 0, 63, 0});
  PutEntropy(b, ScanBytes, Seed);
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

inline TBytes MakeBmp(std::uint32_t Size, std::uint32_t Reserved = 0) {
  TBytes b = {'B', 'M'};
  kit::Put32(b, Size);
  kit::Put32(b, Reserved);
  kit::Put32(b, 54);
  kit::Put32(b, 40);
  kit::Put32(b, 16), kit::Put32(b, 16);
  kit::Put16(b, 1), kit::Put16(b, 24);
  kit::Put32(b, 0), kit::Put32(b, 16 * 16 * 3);
  for (int i = 0; i < 4; ++i) kit::Put32(b, 0);
  return b;
}

inline void PutChunk(TBytes& B, const char* Type, const TBytes& Data) {
  PutBE32(B, static_cast<std::uint32_t>(Data.size()));
  const std::size_t typeAt = B.size();
  PutText(B, Type, 4);
  B.insert(B.end(), Data.begin(), Data.end());
  PutBE32(B, static_cast<std::uint32_t>(crc32(0, B.data() + typeAt, static_cast<uInt>(B.size() - typeAt))));
}

// IDAT data: zlib over noise, which does not shrink, cut or padded to exactly Bytes.
inline TBytes MakeIdatData(std::size_t Bytes, std::uint32_t Seed) {
  TBytes raw;
  kit::PutNoise(raw, Bytes, Seed);
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  TBytes z(n);
  compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED);
  z.resize(n);
  z.resize(Bytes, 0);
  return z;
}

// Signature, IHDR, gAMA, one IDAT of IdatBytes, ExtraChunk (when given), IEND.
inline TBytes MakePng(std::size_t IdatBytes, const char* ExtraChunk = nullptr, std::uint32_t Seed = 1) {
  TBytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  TBytes ihdr;
  PutBE32(ihdr, 64), PutBE32(ihdr, 64);
  for (std::uint8_t v : {8, 2, 0, 0, 0}) ihdr.push_back(v);
  PutChunk(b, "IHDR", ihdr);
  TBytes gama;
  PutBE32(gama, 45455);
  PutChunk(b, "gAMA", gama);
  if (ExtraChunk) PutChunk(b, ExtraChunk, {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'});
  PutChunk(b, "IDAT", MakeIdatData(IdatBytes, Seed));
  PutChunk(b, "IEND", {});
  return b;
}

// A TIFF-family file in either byte order, built by position.
struct TTiff {
  bool Big;
  TBytes B;
  explicit TTiff(bool BigEndian, std::uint32_t FirstIfd = 8, std::uint16_t Magic = 42) : Big(BigEndian) {
    B = Big ? TBytes{'M', 'M'} : TBytes{'I', 'I'};
    B.resize(8);
    U16(2, Magic);
    U32(4, FirstIfd);
  }
  void Fit(std::size_t End) {
    if (B.size() < End) B.resize(End, 0);
  }
  void U16(std::size_t At, std::uint32_t V) {
    Fit(At + 2);
    B[At + (Big ? 0 : 1)] = static_cast<std::uint8_t>(V >> 8);
    B[At + (Big ? 1 : 0)] = static_cast<std::uint8_t>(V);
  }
  void U32(std::size_t At, std::uint32_t V) {
    Fit(At + 4);
    for (int i = 0; i < 4; ++i) B[At + (Big ? 3 - i : i)] = static_cast<std::uint8_t>(V >> (8 * i));
  }
  struct TEntry {
    std::uint16_t Tag, Type;
    std::uint32_t Count, Value;
    bool ShortValue = false;  // a SHORT value sits in the first two bytes of the field
  };
  // An IFD at At: the entry count, the entries, the next-IFD position. Gives its end.
  std::size_t Ifd(std::size_t At, const std::vector<TEntry>& Entries, std::uint32_t Next = 0) {
    U16(At, static_cast<std::uint32_t>(Entries.size()));
    std::size_t e = At + 2;
    for (const TEntry& x : Entries) {
      U16(e, x.Tag);
      U16(e + 2, x.Type);
      U32(e + 4, x.Count);
      if (x.ShortValue) {
        U32(e + 8, 0);
        U16(e + 8, x.Value);
      } else {
        U32(e + 8, x.Value);
      }
      e += 12;
    }
    U32(e, Next);
    return e + 4;
  }
  // Count values of Width bytes at At.
  void Array(std::size_t At, const std::vector<std::uint32_t>& Values, int Width) {
    for (std::size_t i = 0; i < Values.size(); ++i)
      Width == 2 ? U16(At + 2 * i, Values[i]) : U32(At + 4 * i, Values[i]);
  }
};

// An X3F of Length bytes whose last four bytes point back at a "SECd" directory Distance bytes
// before them (Length and Distance multiples of 4).
inline TBytes MakeX3f(std::size_t Length, std::uint32_t Distance, std::uint32_t Seed = 1) {
  TBytes b = {'F', 'O', 'V', 'b', 0, 0, 2, 0};
  kit::PutNoise(b, Length - 8, Seed);
  const std::size_t q = Length - 4;
  const std::size_t d = q - Distance;
  std::memcpy(b.data() + d, "SECd", 4);
  kit::Patch32(b, q, static_cast<std::uint32_t>(d));
  return b;
}

inline TBytes MakeRaf(std::uint32_t JpegPosition, std::uint32_t RawPosition, std::uint32_t RawLength,
                      std::uint32_t SecondPosition = 0, std::uint32_t SecondLength = 0) {
  TBytes b(512, 0);
  std::memcpy(b.data(), "FUJIFILMCCD-RAW 0201FF383501", 28);
  auto put = [&b](std::size_t At, std::uint32_t V) {
    for (int i = 0; i < 4; ++i) b[At + i] = static_cast<std::uint8_t>(V >> (24 - 8 * i));
  };
  put(84, JpegPosition);
  put(88, 0x8000);
  put(100, RawPosition);
  put(104, RawLength);
  put(128, SecondPosition);
  put(132, SecondLength);
  return b;
}

}  // namespace pics
