// Test kit of the stream carvers: MPEG-1 and MPEG-2 program streams with real pack headers
// (clock references with their marker bits), system headers and PES packets, and transport
// streams of 188-byte packets or of 192-byte packets behind 4-byte arrival stamps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/CarveSupport.h"
#include "support/CarveFixture.h"
#include "support/RecoveryKit.h"

namespace kit {

inline void PutBe16(TBytes& B, std::uint32_t V) {
  B.push_back(static_cast<std::uint8_t>(V >> 8));
  B.push_back(static_cast<std::uint8_t>(V));
}
inline void PutBe32(TBytes& B, std::uint32_t V) {
  PutBe16(B, V >> 16);
  PutBe16(B, V & 0xFFFF);
}
inline void PutStartCode(TBytes& B, std::uint8_t Code) {
  B.insert(B.end(), {0x00, 0x00, 0x01, Code});
}

// MPEG-2 pack header: '01', SCR with three markers, a 9-bit extension, the mux rate, stuffing.
// Markers false clears the marker after SCR bits 29..15.
inline void PutPack2(TBytes& B, std::int64_t Scr, int Stuffing = 0, bool Markers = true) {
  const auto s = static_cast<std::uint64_t>(Scr);
  const std::uint32_t ext = 0;
  PutStartCode(B, 0xBA);
  B.push_back(static_cast<std::uint8_t>(0x40 | ((s >> 30) & 7) << 3 | 0x04 | ((s >> 28) & 3)));
  B.push_back(static_cast<std::uint8_t>(s >> 20));
  B.push_back(static_cast<std::uint8_t>(((s >> 15) & 0x1F) << 3 | (Markers ? 0x04 : 0) | ((s >> 13) & 3)));
  B.push_back(static_cast<std::uint8_t>(s >> 5));
  B.push_back(static_cast<std::uint8_t>((s & 0x1F) << 3 | 0x04 | ((ext >> 7) & 3)));
  B.push_back(static_cast<std::uint8_t>((ext & 0x7F) << 1 | 1));
  const std::uint32_t rate = 25200;  // in 50 byte/s units, then two marker bits
  const std::uint32_t r = rate << 2 | 3;
  B.insert(B.end(), {static_cast<std::uint8_t>(r >> 16), static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r)});
  B.push_back(static_cast<std::uint8_t>(0xF8 | (Stuffing & 7)));
  for (int i = 0; i < (Stuffing & 7); ++i) B.push_back(0xFF);
}

// MPEG-1 pack header: '0010', SCR with three markers, a marker, the mux rate, a marker.
inline void PutPack1(TBytes& B, std::int64_t Scr, bool Markers = true) {
  const auto s = static_cast<std::uint64_t>(Scr);
  PutStartCode(B, 0xBA);
  B.push_back(static_cast<std::uint8_t>(0x20 | ((s >> 30) & 7) << 1 | 1));
  B.push_back(static_cast<std::uint8_t>(s >> 22));
  B.push_back(static_cast<std::uint8_t>(((s >> 15) & 0x7F) << 1 | (Markers ? 1 : 0)));
  B.push_back(static_cast<std::uint8_t>(s >> 7));
  B.push_back(static_cast<std::uint8_t>((s & 0x7F) << 1 | 1));
  const std::uint32_t r = 1u << 23 | 3528u << 1 | 1;
  B.insert(B.end(), {static_cast<std::uint8_t>(r >> 16), static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r)});
}

// System header with one video and one audio stream entry (15 + 6 bytes).
inline void PutSystemHeader(TBytes& B) {
  PutStartCode(B, 0xBB);
  PutBe16(B, 6 + 2 * 3);
  const std::uint32_t rb = 1u << 23 | 25200u << 1 | 1;
  B.insert(B.end(), {static_cast<std::uint8_t>(rb >> 16), static_cast<std::uint8_t>(rb >> 8), static_cast<std::uint8_t>(rb)});
  B.push_back(0x04);  // audio bound 1, not fixed, not constrained
  B.push_back(0xE1);  // locked, marker, video bound 1
  B.push_back(0x7F);
  B.insert(B.end(), {0xE0, 0xE0, 0xE8});  // video: buffer scale 1, 232 KiB
  B.insert(B.end(), {0xC0, 0xC0, 0x20});  // audio: buffer scale 0, 4 KiB
}

// A 5-byte PTS field with its '0010' prefix and markers.
inline void PutPts(TBytes& B, std::uint64_t Pts) {
  B.push_back(static_cast<std::uint8_t>(0x21 | ((Pts >> 30) & 7) << 1));
  PutBe16(B, static_cast<std::uint32_t>(((Pts >> 15) & 0x7FFF) << 1 | 1));
  PutBe16(B, static_cast<std::uint32_t>((Pts & 0x7FFF) << 1 | 1));
}

// One packet of Total bytes (at least 6): a video PES packet with a PTS when it has room for its
// header, else a padding-stream packet.
inline void PutPacket(TBytes& B, bool Mpeg2, std::size_t Total, std::uint32_t Seed) {
  const std::size_t header = Mpeg2 ? 14 : 11;
  if (Total < header) {
    PutStartCode(B, 0xBE);
    PutBe16(B, static_cast<std::uint32_t>(Total - 6));
    B.insert(B.end(), Total - 6, 0xFF);
    return;
  }
  PutStartCode(B, 0xE0);
  PutBe16(B, static_cast<std::uint32_t>(Total - 6));
  if (Mpeg2) B.insert(B.end(), {0x81, 0x80, 0x05});
  PutPts(B, 90000 + Seed);
  PutNoise(B, Total - header, Seed);
}

struct TPackPlan {
  std::int64_t Scr;
  std::size_t Bytes;  // the whole pack: its header, then packets of at most 65,541 bytes
  int Stuffing = 0;
  bool Markers = true;
  std::vector<std::size_t> Packets = {};  // the packets' sizes, when given (they fill the pack)
};

// A program stream of the given packs (the first also holds a system header), ending with the
// end code when EndCode.
inline TBytes MakeProgramStream(bool Mpeg2, const std::vector<TPackPlan>& Packs, bool EndCode = false,
                                std::uint32_t Seed = 1, std::size_t MaxPacket = 65541) {
  TBytes b;
  for (std::size_t i = 0; i < Packs.size(); ++i) {
    const std::size_t start = b.size();
    if (Mpeg2)
      PutPack2(b, Packs[i].Scr, Packs[i].Stuffing, Packs[i].Markers);
    else
      PutPack1(b, Packs[i].Scr, Packs[i].Markers);
    if (i == 0) PutSystemHeader(b);
    std::size_t left = Packs[i].Bytes - (b.size() - start);
    for (std::size_t n : Packs[i].Packets) {
      PutPacket(b, Mpeg2, n, Seed + static_cast<std::uint32_t>(b.size()));
      left -= n;
    }
    while (left > 0) {
      std::size_t n = std::min<std::size_t>(left, MaxPacket);
      if (left - n > 0 && left - n < 6) n -= 6;
      PutPacket(b, Mpeg2, n, Seed + static_cast<std::uint32_t>(b.size()));
      left -= n;
    }
  }
  if (EndCode) PutStartCode(b, 0xB9);
  return b;
}

// DVD-style: Packs packs of 2048 bytes with clocks First, First + Step, ...
inline TBytes MakeVob(int Packs, std::int64_t First = 0, std::int64_t Step = 3600, std::uint32_t Seed = 1) {
  std::vector<TPackPlan> p;
  for (int i = 0; i < Packs; ++i) p.push_back({First + i * Step, 2048});
  return MakeProgramStream(true, p, false, Seed);
}

// One transport packet: sync, the PID (payload start on the first of a PES), continuity, payload.
inline void PutTsPacket(TBytes& B, std::uint16_t Pid, std::uint32_t Index, std::uint32_t Seed) {
  B.push_back(0x47);
  B.push_back(static_cast<std::uint8_t>((Index % 16 == 0 ? 0x40 : 0) | ((Pid >> 8) & 0x1F)));
  B.push_back(static_cast<std::uint8_t>(Pid));
  B.push_back(static_cast<std::uint8_t>(0x10 | (Index & 0x0F)));
  PutNoise(B, 184, Seed * 131 + Index);
}

// 192-byte packets: the stamp of packet i is Stamps(i) (a 30-bit value, plus any top bits).
template <typename TStampFn>
TBytes MakeM2tsStamped(std::uint32_t Packets, TStampFn Stamps, std::uint32_t Seed = 1) {
  TBytes b;
  for (std::uint32_t i = 0; i < Packets; ++i) {
    PutBe32(b, Stamps(i));
    PutTsPacket(b, i % 10 == 0 ? 0x0000 : 0x1011, i, Seed);
  }
  return b;
}
inline TBytes MakeM2ts(std::uint32_t Packets, std::uint32_t Step = 1800, std::uint32_t Seed = 1) {
  return MakeM2tsStamped(Packets, [Step](std::uint32_t i) { return i * Step; }, Seed);
}

inline TBytes MakeTs(std::uint32_t Packets, std::uint32_t Seed = 1) {
  TBytes b;
  for (std::uint32_t i = 0; i < Packets; ++i) PutTsPacket(b, i % 10 == 0 ? 0x0000 : 0x0100, i, Seed);
  return b;
}

// The stream carvers' fixture: a noise image of 2000 sectors, the outputs in a folder of their own.
struct StreamCarve : CarveFixture {
  StreamCarve() : CarveFixture(2000, "out/") {}
};

}  // namespace kit
