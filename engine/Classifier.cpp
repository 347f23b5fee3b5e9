#include "engine/Classifier.h"

#include "engine/AsfGuids.h"
#include "source/ByteFields.h"

#include <array>
#include <cstring>
#include <initializer_list>

namespace {

// Compares the bytes of a literal (embedded zeros included, the terminator not) at Offset.
template <std::size_t N>
bool At(const std::uint8_t* B, std::size_t Offset, const char (&Text)[N]) {
  return std::memcmp(B + Offset, Text, N - 1) == 0;
}

std::uint8_t Lower(std::uint8_t C) { return (C >= 'A' && C <= 'Z') ? C + ('a' - 'A') : C; }

std::int64_t DecodeScr(const std::uint8_t* Buffer, unsigned Shift) {
  const std::uint64_t V = GetBE64(Buffer + 4) >> Shift;
  if ((V & 1) == 0 || ((V >> 16) & 1) == 0 || ((V >> 32) & 1) == 0) return NoScr;
  return static_cast<std::int64_t>(((V >> 1) & 0x7FFF) | (((V >> 17) & 0x7FFF) << 15) |
                                   (((V >> 33) & 0x7) << 30));
}

// Bit k set when the entry at 32k is in use (its first byte not 0), for k = 0 to 16; the 17th is
// the byte after the 16 entries, counted only when the buffer holds it. No branch per entry.
std::uint32_t UsedEntries(const std::uint8_t* B, bool Has512) {
  std::uint32_t Used = 0;
#pragma GCC unroll 16
  for (std::size_t K = 0; K < 16; ++K) Used |= static_cast<std::uint32_t>(B[32 * K] != 0) << K;
  if (Has512) Used |= static_cast<std::uint32_t>(B[512] != 0) << 16;
  return Used;
}

// The directory test; any contradiction gives back the provisional kind.
TSectorKind FatDirectoryOr(const std::uint8_t* B, bool Has512, TSectorKind Provisional) {
  int Score = 0;
  for (std::size_t E = 0; E < 512; E += 32) {
    const std::uint8_t First = B[E];
    if (First == 0x00) {
      // The end of the directory: only free entries may follow. At the first entry there is no
      // score either way.
      if (E == 0 || UsedEntries(B, Has512) >> (E / 32 + 1) != 0) return Provisional;
      break;
    }
    if (First == 0xE5) {
      ++Score;
      continue;
    }
    const std::uint8_t Attr = B[E + 11];
    if ((Attr & 0xF0) >= 0x30) return Provisional;
    if ((Attr & 0x10) != 0 && GetLE32(B + E + 28) != 0) return Provisional;
    if (Attr == 0x0F) continue;  // long-name entry
    if (First <= 0x20) return Provisional;
    const std::uint16_t Date = GetLE16(B + E + 24);
    const unsigned Year = Date >> 9, Month = (Date >> 5) & 0x0F, Day = Date & 0x1F;
    if (Year < 5 || Month < 1 || Month > 12 || Day == 0) return Provisional;
    Score += 2;
    for (std::size_t I = 1; I <= 10; ++I)
      if (!IsNameChar(B[E + I])) return Provisional;
  }
  return Score >= 2 ? skFATDirectory : Provisional;
}

// The first bytes of the signatures tested at byte 0 (0 aside: see MaySign).
constexpr std::array<bool, 256> SignatureFirstBytes = [] {
  std::array<bool, 256> T{};
  for (std::uint8_t C : std::initializer_list<std::uint8_t>{0xFF, 'G', 'B', 0xD0, 'R', 0x30, 0x47, 0x89, 'I', 'M',
                                                          'F', 'P', '7', '%'})
    T[C] = true;
  return T;
}();

// B holds at least 512 bytes, and the byte at 512 as well when Has512.
TSectorKind Identify(const std::uint8_t* B, bool Has512) {
  if (At(B, 0, "\xFF\xD8\xFF")) return (B[3] & 0xFE) == 0xE0 ? skJPEGApp : skJPEGOther;
  if (At(B, 0, "GIF89a")) return skGIF;
  if (At(B, 0, "BM")) return GetLE32(B + 6) == 0 ? skBMP : skNone;
  if (At(B, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return skCompoundFile;
  if (At(B, 4, "Standard Jet DB")) return skAccessDB;
  if (At(B, 0, "RIFF")) {
    if (At(B, 8, "AVI ")) return skAVI;
    if (At(B, 8, "CDXA")) return skDAT;
    if (At(B, 8, "WAVE")) return skWAV;
    if (At(B, 8, "ACON")) return skACON;
    if (Lower(B[8]) == 'c' && Lower(B[9]) == 'd' && Lower(B[10]) == 'r') return skCDRRiff;
    return skNone;
  }
  if (std::memcmp(B, AsfHeaderGuid, 16) == 0)
    return std::memcmp(B + 30, AsfFilePropertiesGuid, 16) == 0 ? skASF : skWMV;
  if (B[0] == 0 && B[1] == 0 && At(B, 4, "ftyp")) {
    if (At(B, 8, "3gp")) return sk3GP;
    if (At(B, 8, "mp4")) return skMP4;
    return skMOV;
  }

  // A pack header only proposes a kind: the later tests may still decide otherwise.
  TSectorKind Provisional = skNone;
  if (At(B, 0, "\x00\x00\x01\xBA")) {
    if ((B[4] & 0xC0) == 0x40) {
      const std::int64_t Scr = DecodeScrMpeg2(B);
      if (Scr != NoScr && Scr < 320000) Provisional = Scr == 0 ? skMPEG2Start : skMPEG2Pack;
    } else if ((B[4] & 0xE0) == 0x20) {
      const std::int64_t Scr = DecodeScrMpeg1(B);
      if (Scr != NoScr) Provisional = Scr == 0 ? skMPEG1Start : skMPEG1Pack;
    }
  }

  if (B[4] == 0x47 && B[196] == 0x47 && B[388] == 0x47) {
    // 192-byte packets: the 30-bit arrival stamps must advance by a small step, modulo 2^30.
    const std::uint32_t W0 = GetBE32(B), W1 = GetBE32(B + 192), W2 = GetBE32(B + 384);
    const std::uint32_t D1 = (W1 - W0) & 0x3FFFFFFF, D2 = (W2 - W1) & 0x3FFFFFFF;
    if (D1 >= 1 && D1 <= 3200000 && D2 >= 1 && D2 <= 3200000)
      return W0 == 0 ? skM2TSStart : skM2TSPacket;
  }
  if (B[0] == 0x47 && B[188] == 0x47 && B[376] == 0x47 && B[1] != 0x47 && B[189] != 0x47 &&
      B[377] != 0x47)
    return skTSPacket;
  if (At(B, 0, "\x89\x50\x4E\x47")) return skPNG;
  if (At(B, 0, "ID3")) return skID3;
  if (At(B, 0, "\x49\x49\x2A\x00") || At(B, 0, "\x4D\x4D\x00\x2A") || At(B, 0, "\x49\x49\x52\x4F") ||
      At(B, 0, "\x4D\x4D\x4F\x52") || At(B, 0, "\x49\x49\x55\x00") || At(B, 0, "\x4D\x4D\x00\x55"))
    return skTIFF;
  if (At(B, 0, "FOVb")) return skX3F;
  if (At(B, 0, "FUJIFILMCCD-RAW ")) return skRAF;
  if (At(B, 0, "\x52\x61\x72\x21\x1A\x07\x00")) return skRAR;
  if (At(B, 0, "\x50\x4B\x03\x04")) {
    if (At(B, 30, "[Content_Types].xml")) return skOOXML;
    if (At(B, 30, "content/riffData.cdr")) return skCDRZip;
    return skZIP;
  }
  if (At(B, 0, "MSCF") && GetLE16(B + 24) == 0x0103) return skCAB;
  if (At(B, 0, "\x37\x7A\xBC\xAF\x27\x1C\x00\x03")) return sk7Z;
  if (At(B, 0, "%PDF-")) return skPDF;
  return FatDirectoryOr(B, Has512, Provisional);
}

// False only when no test before the directory test can match: every one of them needs a byte 0
// that starts a signature, or "Standard Jet DB" or a sync byte at 4, or after a 0 the rest of a
// box or pack header.
inline bool MaySign(const std::uint8_t* B) {
  const std::uint8_t B0 = B[0], B4 = B[4];
  return SignatureFirstBytes[B0] | (B4 == 'S') | (B4 == 0x47) |
         ((B0 == 0) & (B[1] == 0) & ((B4 == 'f') | ((B[2] == 0x01) & (B[3] == 0xBA))));
}

// True when the first directory entry already ends the directory test with nothing found: a free
// first entry leaves no score, a used one with a high attribute nibble of 3 or more fails at once.
inline bool FirstEntryEnds(const std::uint8_t* B) {
  return (B[0] == 0) | ((B[0] != 0xE5) & ((B[11] & 0xF0) >= 0x30));
}

// Most sectors (free space, file data) carry no signature and fail the directory test at its first
// entry; they are decided by one branch, on tests evaluated without branches, as the sectors of a
// disk mix these cases at random. The rest skip the signature tests when none can match.
inline TSectorKind Classify(const std::uint8_t* B, bool Has512) {
  const bool Sign = MaySign(B);
  if (FirstEntryEnds(B) & !Sign) return skNone;
  return Sign ? Identify(B, Has512) : FatDirectoryOr(B, Has512, skNone);
}

}  // namespace

TSectorKind IdentifySector(const std::uint8_t* Buffer, std::size_t Length) {
  // The scan passes a whole sector: read in place, the byte at 512 counted as zero unless held.
  if (Length >= 512) return Classify(Buffer, Length >= IdentifyBytes);
  // A short buffer is classified as if zero-filled, without reading past its end.
  std::array<std::uint8_t, IdentifyBytes> Padded{};
  if (Length > 0) std::memcpy(Padded.data(), Buffer, Length);
  return Classify(Padded.data(), true);
}

std::int64_t DecodeScrMpeg2(const std::uint8_t* Buffer) { return DecodeScr(Buffer, 26); }

std::int64_t DecodeScrMpeg1(const std::uint8_t* Buffer) { return DecodeScr(Buffer, 24); }

bool IsNameChar(std::uint8_t Ch) {
  if (Ch < 0x20 || Ch == 0xFF) return false;
  switch (Ch) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return false;
    default:
      return true;
  }
}
