// Pictures are walked only to keep their sectors out of the video carves: JPEG by its segments and
// its end marker, BMP by its size field, PNG by its chunks.
#include <algorithm>
#include <cstring>

#include "engine/CarveSupport.h"
#include "engine/Carvers.h"
#include "engine/GlbDef.h"
#include "source/ByteFields.h"
#include "source/SEShare.h"

namespace {

// The JPEG end marker is looked for within the first 32 MiB only; the header segments before the
// scan get the same bound, so hostile segment chains cannot hold the whole source in memory.
constexpr std::int64_t JpegBound = 0x2000000;
constexpr std::int64_t BmpMinSize = 58;
constexpr std::int64_t BmpMaxSize = 0x6400000;
constexpr std::int64_t PngMaxSpan = 1000000;
constexpr std::int64_t PngBound = 0x6400000;

enum class TLoad { Done, RangeEnd, ShortRead };

// Takes the next free sector, claims it, reads it and appends it to the held bytes.
TLoad LoadSector(TCarve& Carve) {
  std::int64_t s;
  if (!Carve.ClaimNextFree(s)) return TLoad::RangeEnd;
  if (!Carve.ReadSector(s) || !Carve.AppendSector()) return TLoad::ShortRead;
  return TLoad::Done;
}

const std::uint8_t* Held(const TCarve& Carve) { return Carve.Memory()->Memory(); }

bool IsPngChunkType(const std::uint8_t* Type) {
  static const char* const Accepted[] = {"IHDR", "sRGB", "gAMA", "cHRM", "PLTE", "IDAT", "IEND"};
  for (const char* t : Accepted)
    if (std::memcmp(Type, t, 4) == 0) return true;
  return false;
}

// Stream packets found between an ISO media file's start and a JPEG that the walk back crosses:
// their signatures are a few sync bytes, which gigabytes of media data hold by chance (three sync
// bytes 188 apart at a sector start come once in about 2^24 sectors), and whether the file holds
// the JPEG is told by its boxes read in place. Many more are a real stream's packets, and the walk
// ends there, so that a card of many streams' packets is not searched back once for every photo
// after them; so does any other file's start, which lies where the media data would be in place.
constexpr int StrayPacketsCrossed = 16;

bool IsStreamPacket(TSectorKind Kind) {
  return Kind == skMPEG2Pack || Kind == skMPEG1Pack || Kind == skM2TSPacket || Kind == skTSPacket;
}

// The nearest found start of an ISO media file before Sector, with only JPEGs (its other frames)
// and a few stray packets found between; -1 when there is none.
std::int64_t IsoMediaStartBefore(std::int64_t Sector) {
  const auto first = FoundSectors.begin();
  auto i = std::lower_bound(first, first + FoundCount, Sector);
  int packets = 0;
  while (i != first) {
    --i;
    const TSectorKind kind = FoundKinds[static_cast<std::size_t>(i - first)];
    if (kind == skMOV || kind == skMP4 || kind == sk3GP) return *i;
    if (kind == skJPEGApp || kind == skJPEGOther) continue;
    if (!IsStreamPacket(kind) || ++packets > StrayPacketsCrossed) return -1;
  }
  return -1;
}

// A JPEG of Length bytes at the carve's start is a frame of a video: an AVI's stream chunk header
// lies right before it, or the ISO media file before it holds it in its media data when read in
// place. A photo's neighbours belong to other files, so it meets neither.
bool IsVideoFrame(const TCarve& Carve, std::int64_t Length) {
  std::uint8_t header[8];
  if (Carve.Offset >= 8 && ReadWindowed(header, sizeof header, Carve.Offset - 8) == 0 &&
      RiffVideoChunkHolds(header, Length))
    return true;
  const std::int64_t iso = IsoMediaStartBefore(Carve.StartSector);
  return iso >= 0 && IsoMediaFrameInPlace(iso * Carve.SectorBytes, Carve.Offset, Length);
}

}  // namespace

void SkipJpeg(std::int64_t Offset) {
  TStrMemoryStream held;
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  Carve.UseMemoryStream(&held);
  if (!Carve.ClaimStartSector() || !Carve.HoldStartSector()) return;
  const std::uint8_t* b = Held(Carve);
  if (b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return;
  std::int64_t parse = 2;

  // Every marker before the start of scan is walked as a segment with a length.
  for (;;) {
    if (Carve.Loaded < parse + 4 && LoadSector(Carve) != TLoad::Done) return;
    if (Carve.Loaded < parse + 4) return;
    b = Held(Carve) + parse;
    parse += 4;
    if (b[0] != 0xFF) return;
    if (b[1] == 0xDA) break;
    const std::int64_t length = GetBE16(b + 2);
    if (length <= 2) return;
    parse += length - 2;
    if (parse > JpegBound) return;
    while (Carve.Loaded < parse)
      if (LoadSector(Carve) != TLoad::Done) return;
  }

  // The scan: FF D9, where a run of FF still counts as one.
  for (;;) {
    b = Held(Carve);
    bool pendingFF = false;
    for (std::int64_t i = parse; i < Carve.Loaded; ++i) {
      if (pendingFF && b[i] == 0xD9) {
        // A video's frame is left to the video's carve: given back, it is taken there in place.
        if (!IsVideoFrame(Carve, i + 1)) Carve.ValidEnd(i + 1);
        return;
      }
      pendingFF = b[i] == 0xFF;
    }
    // The last two bytes are searched again with the next sector: a marker may be split.
    parse = Carve.Loaded - 2;
    if (parse >= JpegBound) return;
    if (LoadSector(Carve) != TLoad::Done) return;
    Carve.CountProgress(Carve.Loaded);
  }
}

void SkipBmp(std::int64_t Offset) {
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  if (!Carve.ClaimStartSector()) return;
  const std::uint8_t* b = Carve.Buffer.data();
  if (b[0] != 'B' || b[1] != 'M' || GetLE32(b + 6) != 0) return;
  const std::int64_t size = GetLE32(b + 2);
  std::int64_t claimed = Carve.SectorBytes;
  if (size >= BmpMinSize && size <= BmpMaxSize) {
    // Only the header is read; a cut by RangeEnd keeps what was claimed.
    std::int64_t s;
    while (claimed < size && Carve.ClaimNextFree(s)) {
      claimed += Carve.SectorBytes;
      Carve.CountProgress(claimed);
    }
  }
  Carve.ValidEnd(claimed);
}

void SkipPng(std::int64_t Offset) {
  TStrMemoryStream held;
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  Carve.UseMemoryStream(&held);
  if (!Carve.ClaimStartSector() || !Carve.HoldStartSector()) return;
  if (std::memcmp(Held(Carve), "\x89PNG", 4) != 0) return;
  std::int64_t parse = 8;

  for (;;) {
    if (Carve.Loaded < parse + 8 && LoadSector(Carve) != TLoad::Done) return;
    if (Carve.Loaded < parse + 8) return;
    const std::uint8_t* header = Held(Carve) + parse;
    const bool isEnd = std::memcmp(header + 4, "IEND", 4) == 0;
    if (!IsPngChunkType(header + 4)) return;
    std::int64_t span = static_cast<std::int64_t>(GetBE32(header)) + 4;
    parse += 8;
    if (span > PngMaxSpan) return;
    if (!Carve.ClaimRecordUnread(parse, span)) return;
    if (parse + span > PngBound) return;
    bool cut = false;
    while (!cut && Carve.Loaded < parse + span) {
      switch (LoadSector(Carve)) {
        case TLoad::Done:
          Carve.CountProgress(Carve.Loaded);
          break;
        case TLoad::RangeEnd:
          cut = true;
          break;
        case TLoad::ShortRead:
          return;
      }
    }
    parse += span;
    if (isEnd) {
      Carve.ValidEnd(parse);
      return;
    }
    if (cut) return;
  }
}
