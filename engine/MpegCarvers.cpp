// MPEG program streams (MPEG-2 ".VOB", MPEG-1 ".MPG") are walked pack header by pack header and
// packet by packet; the clock reference of each pack header that begins a cluster must step
// forward by a bounded amount, or the cluster is taken as another file's and the stream ends.
#include <cstring>

#include "engine/CarveSupport.h"
#include "engine/Carvers.h"
#include "engine/Classifier.h"
#include "source/ByteFields.h"

namespace {

struct TProgramStream {
  std::uint8_t PackMask;   // byte 4 of a pack header, masked, must equal PackBits
  std::uint8_t PackBits;
  std::int64_t (*Decode)(const std::uint8_t*);
  std::int32_t HeaderBytes;  // bytes examined at each position
  bool Stuffing;             // the pack header's length carries stuffing bytes (MPEG-2)
  std::int64_t ScrStep;      // largest clock step between cluster-start pack headers
};

constexpr TProgramStream Mpeg2{0xC0, 0x40, DecodeScrMpeg2, 14, true, 320000};
constexpr TProgramStream Mpeg1{0xE0, 0x20, DecodeScrMpeg1, 12, false, 800000};

constexpr std::uint8_t PackCode = 0xBA;
constexpr std::uint8_t EndCode = 0xB9;

bool StartCodePrefix(const std::uint8_t* H) { return H[0] == 0 && H[1] == 0 && H[2] == 1; }

void CarveProgramStream(const TProgramStream& F, const std::string& Folder, const std::string& Extension,
                        std::int64_t Offset) {
  TCarve Carve(Offset, Folder, Extension, 65536);
  if (!Carve.Begin()) return;
  if (!Carve.ClaimStartSector()) return;
  if (Carve.SaveMode()) {
    if (!Carve.CreateOutputFile()) return;
  } else {
    Carve.UseMemoryStream();
  }
  if (!Carve.HoldStartSector()) return;

  const std::int64_t sector = Carve.SectorBytes;
  const std::int64_t cluster = EffectiveSectorsPerCluster() * sector;
  std::uint8_t* h = Carve.Buffer.data();
  std::int64_t parse = 0;   // within the held bytes
  std::int64_t walked = 0;  // from the file's first byte
  std::int64_t previousScr = NoScr;

  for (;;) {
    // h holds a pack header. The first must be of this stream; a later one of the other stream
    // begins another file (an MPG written next to a VOB), so this file ends before it.
    if (!StartCodePrefix(h) || h[3] != PackCode || (h[4] & F.PackMask) != F.PackBits) {
      if (walked == 0) return;
      break;
    }
    const std::int64_t scr = F.Decode(h);
    if (walked % cluster == 0) {
      // A missing clock (NoScr) is below every valid one, so it fails here too.
      if (scr == NoScr || scr <= previousScr || scr - previousScr > F.ScrStep) {
        if (walked == 0) return;
        break;
      }
    }
    // An untested pack's missing clock must not become the reference of the next test.
    if (scr != NoScr) previousScr = scr;
    const std::int64_t packBytes = F.HeaderBytes + (F.Stuffing ? (h[13] & 7) : 0);
    parse += packBytes;
    walked += packBytes;
    // Stuffing never held: the pack header is not whole, the stream ends before it.
    if (parse > Carve.Loaded && !Carve.LoadUpTo(parse)) {
      walked -= packBytes;
      break;
    }

    // The packets up to the next pack header.
    bool nextPack = false;
    while (!nextPack) {
      if (parse + F.HeaderBytes > Carve.Loaded && !Carve.LoadUpTo(parse + F.HeaderBytes)) break;
      if (!Carve.ReadHeld(parse, h, F.HeaderBytes)) break;
      if (!StartCodePrefix(h)) break;
      if (h[3] == PackCode) {
        nextPack = true;
        break;
      }
      if (h[3] == EndCode) {
        // The end code has no length of its own: the stream is complete after its four bytes.
        walked += 4;
        break;
      }
      // Long packets: in claim-only mode their inner sectors are claimed unread, keeping a whole
      // sector beyond the held bytes, so the sector holding the packet's end is always loaded. A
      // packet that cannot be taken whole ends the file before it.
      const std::int64_t length = static_cast<std::int64_t>(GetBE16(h + 4)) + 6;
      if (!Carve.TakeRecord(parse, walked, length, Carve.SectorBytes)) break;
    }
    if (!nextPack) break;
  }
  Carve.ValidEnd(walked, TCut::Always, true);
}

}  // namespace

void CarveVob(const std::string& Folder, const std::string& Extension, std::int64_t Offset) {
  CarveProgramStream(Mpeg2, Folder, Extension, Offset);
}

void CarveMpg(const std::string& Folder, const std::string& Extension, std::int64_t Offset) {
  CarveProgramStream(Mpeg1, Folder, Extension, Offset);
}
