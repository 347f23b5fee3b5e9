/*
 * Checks the sector classifier, the two SCR decoders and the name-byte test against bytes
 * assembled in memory, with no sample files. Small helpers encode numbers, pack headers and
 * directory entries as strings. A table row places such strings at offsets, Build turns them into
 * a zero-filled 2048-byte buffer, and IdentifySector must return the row's kind. The same pack
 * builders feed the decoder tests, so an encoded SCR has to come back unchanged. The shared string
 * constants are initialised in order of definition and the table copies them, so they must stay
 * above it.
 */
#include "engine/Classifier.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

constexpr std::size_t BufferSize = 2048;  // the scan's sector buffer
using Buffer = std::array<std::uint8_t, BufferSize>;

// One run of bytes to lay over a zeroed sector. Bytes carries its own length, so it can hold
// zeros, but only if it was made from a literal with the s suffix or by a helper; a plain literal
// converts through a char pointer and stops at its first zero.
struct Patch {
  std::size_t Offset;
  std::string Bytes;
};

// Patches are applied in list order, so where two overlap the later one wins. Bytes no patch
// covers stay zero, which is why an empty list gives the all-zero sector. A patch running past
// 2048 throws from at() instead of writing outside the array.
Buffer Build(const std::vector<Patch>& Patches) {
  Buffer B{};
  for (const Patch& P : Patches)
    for (std::size_t I = 0; I < P.Bytes.size(); ++I)
      B.at(P.Offset + I) = static_cast<std::uint8_t>(P.Bytes[I]);
  return B;
}

// Emits the low Bytes bytes of V, highest first, and drops anything above them: Be(0x1BA, 4) gives
// 00 00 01 BA. Bytes must not exceed 8, or the shift would reach the width of V.
std::string Be(std::uint64_t V, int Bytes) {
  std::string S;
  for (int I = Bytes - 1; I >= 0; --I) S += static_cast<char>((V >> (8 * I)) & 0xFF);
  return S;
}

// Pack headers written bit by bit as the two formats lay them out.
std::string Mpeg2Pack(std::uint64_t Scr, std::uint32_t Ext = 0) {
  // The 48 bits go to bytes 4 to 9, after the start code. From the top: prefix 01, SCR bits 32-30,
  // marker, bits 29-15, marker, bits 14-0, marker, nine extension bits, marker. With Scr 0 and Ext
  // 0 only bits 46, 42, 26, 10 and 0 are set, giving 44 00 04 00 04 01, the same bytes the
  // KnownValues test spells out by hand.
  const std::uint64_t V = (1ULL << 46) | ((Scr >> 30) & 7) << 43 | 1ULL << 42 |
                          ((Scr >> 15) & 0x7FFF) << 27 | 1ULL << 26 | (Scr & 0x7FFF) << 11 |
                          1ULL << 10 | (Ext & 0x1FF) << 1 | 1;
  return "\x00\x00\x01\xBA"s + Be(V, 6) + "\x01\x89\xC3\xF8"s;
}

std::string Mpeg1Pack(std::uint64_t Scr) {
  // Here 40 bits fill bytes 4 to 8: prefix 0010, then the same three SCR pieces, each followed by
  // a marker, with no extension. Scr 0 gives 21 00 01 00 01. The markers land in bit 0 of bytes 4,
  // 6 and 8, where MPEG-2 has them in bit 2.
  const std::uint64_t V = (1ULL << 37) | ((Scr >> 30) & 7) << 33 | 1ULL << 32 |
                          ((Scr >> 15) & 0x7FFF) << 17 | 1ULL << 16 | (Scr & 0x7FFF) << 1 | 1;
  return "\x00\x00\x01\xBA"s + Be(V, 5) + "\x80\x1B\x83"s;
}

// Packs years since 1980 from bit 9, the month in bits 5-8 and the day in bits 0-4. 15 June 2004
// is 24 << 9 | 6 << 5 | 15 = 0x30CF. Nothing is range-checked, which lets the table build month 0,
// month 13 and day 0.
std::uint16_t FatDate(int Year, int Month, int Day) {
  return static_cast<std::uint16_t>(((Year - 1980) << 9) | (Month << 5) | Day);
}

// The mirror of Be, lowest byte first, as FAT and ASF store numbers: Le(1000, 4) gives E8 03 00
// 00.
std::string Le(std::uint64_t V, int Bytes) {
  std::string S;
  for (int I = 0; I < Bytes; ++I) S += static_cast<char>((V >> (8 * I)) & 0xFF);
  return S;
}

// One 32-byte short directory entry.
std::string Entry(const std::string& Name11, std::uint8_t Attr, std::uint16_t Date,
                  std::uint32_t Size = 0) {
  // The pieces fix the offsets: name 0-10, attribute 11, zeros 12-23, date 24-25, zeros 26-27,
  // size 28-31. Name11 must therefore be exactly 11 characters, padded with spaces; a shorter one
  // would shift the attribute, date and size out of place.
  return Name11 + static_cast<char>(Attr) + std::string(12, '\0') + Le(Date, 2) +
         std::string(2, '\0') + Le(Size, 4);
}

// The baseline entry that the classifier should accept on its own. Deleted is cut from it and
// FullDirectory repeats it, so changing it changes those rows too.
const std::string Valid = Entry("MOVIE   AVI", 0x20, FatDate(2004, 6, 15), 1000);
// Same entry with the first byte replaced by E5, FAT's mark for a deleted file. The table expects
// two of these to make a directory but one alone not to.
const std::string Deleted = "\xE5"s + Valid.substr(1);
// A long-name entry: attribute 0F, no date; the test skips it without scoring.
std::string MakeLongName() {
  std::string S(32, '\0');
  S[0] = 0x41;
  // Long names are stored as 16-bit characters, so the letters go to offsets 1, 3, 5, 7 and 9 and
  // the zeros between them are their high bytes.
  for (std::size_t I = 0; I < 5; ++I) S[1 + 2 * I] = "MOVIE"[I];
  S[11] = 0x0F;
  S[13] = 0x5C;
  return S;
}
const std::string LongName = MakeLongName();

// Both 16-byte identifiers have a zero at index 10, so without the s suffix they would be cut to
// ten bytes. Rows that alter index 10 check that the zero is compared as well.
const std::string AsfHeader = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"s;
const std::string AsfFileProps =
    "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65"s;

std::string WithByte(std::string S, std::size_t I, char C) {
  S[I] = C;
  return S;
}

// Three 192-byte packets: arrival words at 0, 192, 384, sync bytes after each.
std::vector<Patch> M2ts(std::uint32_t W0, std::uint32_t W1, std::uint32_t W2) {
  // The sync bytes fall at 4, 196 and 388. The rows treat the low 30 bits of each word as the
  // stamp: 0x3FFFFFF0 followed by 0x10 counts as a step of 32 across the wrap. The two bits above
  // still matter for the first packet, since 0 gives skM2TSStart but 0xC0000000 gives
  // skM2TSPacket.
  return {{0, Be(W0, 4) + "\x47"}, {192, Be(W1, 4) + "\x47"}, {384, Be(W2, 4) + "\x47"}};
}

// Joins two patch lists with B last, so B's bytes win where the two overlap.
std::vector<Patch> operator+(std::vector<Patch> A, const std::vector<Patch>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

std::vector<Patch> FullDirectory() {
  std::vector<Patch> P;
  // Sixteen entries fill the 512 bytes with no free entry to end the list. Build leaves the byte
  // at 512 zero.
  for (std::size_t E = 0; E < 512; E += 32) P.push_back({E, Valid});
  return P;
}

// One table row: a label for failure messages, the bytes to place and the kind they must give.
struct Case {
  const char* Name;
  std::vector<Patch> Patches;
  TSectorKind Expected;
};

// Many rows come in pairs on either side of a limit: an MPEG-2 SCR of 319999 is a pack and 320000
// is nothing; a stamp step of 3200000 passes (100 to 3200100) and 3200001 fails. Keep both halves
// when adding or changing one. Literals with embedded zeros need the s suffix. The ftyp rows split
// the literal after \x18 because a hex escape takes every hex digit that follows, and the f of
// ftyp would be read as part of it.
const std::vector<Case> Cases = {
    {"zeros", {}, skNone},
    {"jpeg E0", {{0, "\xFF\xD8\xFF\xE0"}}, skJPEGApp},
    {"jpeg E1", {{0, "\xFF\xD8\xFF\xE1"}}, skJPEGApp},
    {"jpeg E2", {{0, "\xFF\xD8\xFF\xE2"}}, skJPEGOther},
    {"jpeg DB", {{0, "\xFF\xD8\xFF\xDB"}}, skJPEGOther},
    {"gif89a", {{0, "GIF89a"}}, skGIF},
    {"gif87a", {{0, "GIF87a"}}, skNone},
    {"bmp", {{0, "BM"}, {2, "\x36\x10\x0E"}}, skBMP},
    // "BM" with a value at 6 ends the tests, though the bytes also make a directory entry.
    {"bm not bmp", {{0, Entry("BM      AVI", 0x20, FatDate(2004, 6, 15))}}, skNone},
    {"compound", {{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"}}, skCompoundFile},
    {"access", {{0, "\x00\x01\x00\x00Standard Jet DB"s}}, skAccessDB},
    {"access behind a byte 0 that starts nothing", {{0, "\x01\x02\x03\x04Standard Jet DB"s}}, skAccessDB},
    {"avi", {{0, "RIFF\x10\0\0\0AVI "s}}, skAVI},
    {"cdxa", {{0, "RIFF\x10\0\0\0CDXA"s}}, skDAT},
    {"wave", {{0, "RIFF\x10\0\0\0WAVE"s}}, skWAV},
    {"acon", {{0, "RIFF\x10\0\0\0ACON"s}}, skACON},
    {"riff form case-sensitive", {{0, "RIFF\x10\0\0\0avi "s}}, skNone},
    // The chunks that carry an AVI past 1 GiB belong to the AVI before them.
    {"avix", {{0, "RIFF\x10\0\0\0AVIXLIST"s}}, skNone},
    {"cdr lower", {{0, "RIFF\x10\0\0\0cdr7"s}}, skCDRRiff},
    {"cdr upper, byte 11 zero", {{0, "RIFF\x10\0\0\0CDR\0"s}}, skCDRRiff},
    {"cdr mixed", {{0, "RIFF\x10\0\0\0cDrX"s}}, skCDRRiff},
    // Any other form ends the tests, though the bytes also make a directory entry.
    {"riff other form", {{0, Entry("RIFF    TXT", 0x20, FatDate(2004, 6, 15))}}, skNone},
    {"asf", {{0, AsfHeader}, {16, Le(5000, 8)}, {30, AsfFileProps}}, skASF},
    {"wmv", {{0, AsfHeader}, {30, "\x33\x26\xB2\x75\x8E\x66\xCF\x11"s}}, skWMV},
    {"asf header first 11 bytes only", {{0, WithByte(AsfHeader, 11, '\x01')}}, skNone},
    {"asf header zero byte differs", {{0, WithByte(AsfHeader, 10, '\x01')}}, skNone},
    {"asf file props zero byte differs",
     {{0, AsfHeader}, {30, WithByte(AsfFileProps, 10, '\x01')}},
     skWMV},
    {"ftyp mp42", {{0, "\0\0\0\x18" "ftypmp42"s}}, skMP4},
    {"ftyp 3gp4", {{0, "\0\0\0\x18" "ftyp3gp4"s}}, sk3GP},
    {"ftyp qt", {{0, "\0\0\0\x14" "ftypqt  "s}}, skMOV},
    {"ftyp isom", {{0, "\0\0\0\x20" "ftypisom"s}}, skMOV},
    {"ftyp size 64K", {{0, "\0\x01\0\0ftypmp42"s}}, skNone},
    {"mpeg2 scr 0", {{0, Mpeg2Pack(0)}}, skMPEG2Start},
    {"mpeg2 scr 1", {{0, Mpeg2Pack(1)}}, skMPEG2Pack},
    {"mpeg2 scr 319999", {{0, Mpeg2Pack(319999)}}, skMPEG2Pack},
    {"mpeg2 scr 320000", {{0, Mpeg2Pack(320000)}}, skNone},
    {"mpeg2 marker clear", {{0, "\x00\x00\x01\xBA\x44\x00\x00\x00\x04\x01"s}}, skNone},
    {"mpeg1 scr 0", {{0, Mpeg1Pack(0)}}, skMPEG1Start},
    {"mpeg1 scr 0, prefix 0011", {{0, "\x00\x00\x01\xBA\x31\x00\x01\x00\x01"s}}, skMPEG1Start},
    {"mpeg1 scr max", {{0, Mpeg1Pack((1ULL << 33) - 1)}}, skMPEG1Pack},
    {"mpeg1 marker clear", {{0, "\x00\x00\x01\xBA\x21\x00\x01\x00\x00"s}}, skNone},
    {"pack start, neither format", {{0, "\x00\x00\x01\xBA\x00\x00\x01\x00\x01"s}}, skNone},
    {"m2ts start", M2ts(0, 1000, 2000), skM2TSStart},
    {"m2ts packet", M2ts(5000, 6000, 7000), skM2TSPacket},
    {"m2ts top bits set, stamp 0", M2ts(0xC0000000, 0xC0000010, 0xC0000020), skM2TSPacket},
    {"m2ts stamp wraps", M2ts(0x3FFFFFF0, 0x00000010, 0x00000030), skM2TSPacket},
    {"m2ts largest step", M2ts(100, 3200100, 6400100), skM2TSPacket},
    {"m2ts step too large", M2ts(100, 3200101, 3200200), skNone},
    {"m2ts repeated stamp", M2ts(100, 200, 200), skNone},
    {"m2ts first stamp repeated", M2ts(0, 0, 100), skNone},
    {"m2ts both stamps repeated", M2ts(0, 0, 0), skNone},
    // The 192-byte test comes first and overrides the provisional pack kind.
    {"pack and m2ts", std::vector<Patch>{{0, Mpeg2Pack(0)}} + M2ts(0x000001BA, 0x000001BA + 3003, 0x000001BA + 6006),
     skM2TSPacket},
    {"m2ts before ts", M2ts(0x47000000, 0x47000100, 0x47000200) + std::vector<Patch>{{188, "\x47"}, {376, "\x47"}},
     skM2TSPacket},
    {"ts", {{0, "\x47\x01\x00\x10"s}, {188, "\x47\x01\x00\x11"s}, {376, "\x47\x01\x00\x12"s}},
     skTSPacket},
    {"ts first packet pid 47", {{0, "\x47\x47"}, {188, "\x47\x01"}, {376, "\x47\x01"}}, skNone},
    {"ts third packet pid 47", {{0, "\x47\x01"}, {188, "\x47\x01"}, {376, "\x47\x47"}}, skNone},
    {"png", {{0, "\x89PNG\r\n\x1A\n"}}, skPNG},
    {"id3", {{0, "ID3\x03"}}, skID3},
    {"tiff II", {{0, "II*\0"s}}, skTIFF},
    {"tiff MM", {{0, "MM\0*"s}}, skTIFF},
    {"tiff IIRO", {{0, "IIRO"}}, skTIFF},
    {"tiff MMOR", {{0, "MMOR"}}, skTIFF},
    {"tiff IIU", {{0, "IIU\0"s}}, skTIFF},
    {"tiff MMU", {{0, "MM\0U"s}}, skTIFF},
    {"tiff near miss", {{0, "II*\x01"}}, skNone},
    {"x3f", {{0, "FOVb"}}, skX3F},
    {"raf", {{0, "FUJIFILMCCD-RAW 0201"}}, skRAF},
    {"raf without space", {{0, "FUJIFILMCCD-RAW\0"s}}, skNone},
    {"rar", {{0, "Rar!\x1A\x07\x00\xCF"s}}, skRAR},
    {"rar 7th byte", {{0, "Rar!\x1A\x07\x01\x00"s}}, skNone},
    {"zip", {{0, "PK\x03\x04"}, {30, "word/document.xml"}}, skZIP},
    {"ooxml", {{0, "PK\x03\x04"}, {30, "[Content_Types].xml"}}, skOOXML},
    {"cdr zip", {{0, "PK\x03\x04"}, {30, "content/riffData.cdr"}}, skCDRZip},
    {"cdr zip last letter", {{0, "PK\x03\x04"}, {30, "content/riffData.cdX"}}, skZIP},
    {"cab", {{0, "MSCF"}, {24, "\x03\x01"}}, skCAB},
    {"cab version", {{0, "MSCF"}, {24, "\x04\x01"}}, skNone},
    {"7z", {{0, "7z\xBC\xAF\x27\x1C\x00\x03"s}}, sk7Z},
    {"7z version", {{0, "7z\xBC\xAF\x27\x1C\x00\x04"s}}, skNone},
    {"pdf", {{0, "%PDF-1.4"}}, skPDF},
    {"pdf no dash", {{0, "%PDF1.4"}}, skNone},
    // Directory sectors.
    {"dir one entry", {{0, Valid}}, skFATDirectory},
    {"dir dated 1985", {{0, Entry("MOVIE   AVI", 0x20, FatDate(1985, 1, 1))}}, skFATDirectory},
    {"dir dated 1984", {{0, Entry("MOVIE   AVI", 0x20, FatDate(1984, 12, 31))}}, skNone},
    {"dir month 13", {{0, Entry("MOVIE   AVI", 0x20, FatDate(2004, 13, 1))}}, skNone},
    {"dir month 0", {{0, Entry("MOVIE   AVI", 0x20, FatDate(2004, 0, 1))}}, skNone},
    {"dir day 0", {{0, Entry("MOVIE   AVI", 0x20, FatDate(2004, 6, 0))}}, skNone},
    {"dir label+archive", {{0, Entry("LABEL      ", 0x28, FatDate(2004, 6, 15))}}, skFATDirectory},
    {"dir dir+archive", {{0, Entry("FOLDER     ", 0x30, FatDate(2004, 6, 15))}}, skNone},
    {"dir subfolder", {{0, Entry("FOLDER     ", 0x10, FatDate(2004, 6, 15))}}, skFATDirectory},
    {"dir subfolder with size", {{0, Entry("FOLDER     ", 0x10, FatDate(2004, 6, 15), 1)}}, skNone},
    {"dir free then used", {{0, Valid}, {64, Valid}}, skNone},
    {"dir two deleted", {{0, Deleted}, {32, Deleted}}, skFATDirectory},
    {"dir one deleted", {{0, Deleted}}, skNone},
    {"dir long name then entry", {{0, LongName}, {32, Valid}}, skFATDirectory},
    {"dir long name only", {{0, LongName}}, skNone},
    {"dir name with ?", {{0, Entry("MOV?E   AVI", 0x20, FatDate(2004, 6, 15))}}, skNone},
    {"dir ext byte bad", {{0, Entry("MOVIE   AV\x01", 0x20, FatDate(2004, 6, 15))}}, skNone},
    {"dir first byte space", {{0, Entry(" OVIE   AVI", 0x20, FatDate(2004, 6, 15))}}, skNone},
    {"dir first byte 05", {{0, Entry("\x05OVIE   AVI", 0x20, FatDate(2004, 6, 15))}}, skNone},
    {"dir full sector", FullDirectory(), skFATDirectory},
    // Names whose first letters also begin signatures fall through those tests to the directory test.
    {"dir names like signatures",
     {{0, Entry("PICTURE JPG", 0x20, FatDate(2004, 6, 15))}, {32, Entry("FILM    MOV", 0x20, FatDate(2004, 6, 15))}},
     skFATDirectory},
    // A pack header's kind stays when the directory test fails.
    {"pack, directory fails", {{0, Mpeg1Pack(90000)}, {64, Valid}}, skMPEG1Pack},
};

TEST(IdentifySector, TableOfSectors) {
  for (const Case& C : Cases) {
    // The row's name is attached to a failure below, and EXPECT_EQ does not stop the loop, so one
    // run reports every failing row.
    SCOPED_TRACE(C.Name);
    const Buffer B = Build(C.Patches);
    EXPECT_EQ(int(IdentifySector(B.data(), B.size())), int(C.Expected));
  }
}

TEST(IdentifySector, ReadsNothingPastLength) {
  // The 17th entry's byte counts only when the buffer holds it.
  Buffer Dir = Build({{0, Valid}, {512, "X"}});
  // Offset 512 starts the 17th entry. At length 2048 the X there must reject the directory; at
  // length 512 the same bytes must pass, as the X is then out of bounds.
  EXPECT_EQ(IdentifySector(Dir.data(), 2048), skNone);
  EXPECT_EQ(IdentifySector(Dir.data(), 512), skFATDirectory);

  // Exactly sized heap buffers: a read past the end would be outside the allocation.
  std::vector<std::uint8_t> Riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
  EXPECT_EQ(IdentifySector(Riff.data(), Riff.size()), skAVI);
  EXPECT_EQ(IdentifySector(Riff.data(), 8), skNone);  // the form lies past the length
  std::vector<std::uint8_t> Sector(Dir.begin(), Dir.begin() + 512);
  EXPECT_EQ(IdentifySector(Sector.data(), Sector.size()), skFATDirectory);
  // 377 bytes is the shortest buffer that holds the third sync byte, at 376. The 192-byte layout
  // would need offset 388, so that test has to give up on the length without reading.
  std::vector<std::uint8_t> Ts(377, 0);
  Ts[0] = Ts[188] = Ts[376] = 0x47;
  EXPECT_EQ(IdentifySector(Ts.data(), Ts.size()), skTSPacket);
  // A null pointer is allowed with length 0, so the length has to be checked before the first byte
  // is read.
  EXPECT_EQ(IdentifySector(nullptr, 0), skNone);
}

// Copies the string, zeros included, to unsigned bytes. The callers take data() from the
// temporary, which lives until the end of the full expression; the pointer must not be kept beyond
// it.
std::vector<std::uint8_t> Bytes(const std::string& S) { return {S.begin(), S.end()}; }

TEST(DecodeScr, KnownValues) {
  // A typical first pack of an MPEG-2 program stream: SCR 0.
  EXPECT_EQ(DecodeScrMpeg2(Bytes("\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01\x01\x89"s).data()), 0);
  EXPECT_EQ(DecodeScrMpeg1(Bytes("\x00\x00\x01\xBA\x21\x00\x01\x00\x01\x80\x1B\x83"s).data()), 0);
  // The prefix bits above the clock are not part of it.
  EXPECT_EQ(DecodeScrMpeg1(Bytes("\x00\x00\x01\xBA\x31\x00\x01\x00\x01\x80\x1B\x83"s).data()), 0);

  // The values probe the joins between the three SCR pieces: 0x7FFF fills the low 15 bits, 0x8000
  // is the first bit of the middle piece, 0x40000000 the first of the top piece, and the last sets
  // all 33 bits.
  for (std::uint64_t Scr : {1ULL, 0x7FFFULL, 0x8000ULL, 90000ULL, 0x40000000ULL, 0x123456789ULL,
                            (1ULL << 33) - 1}) {
    SCOPED_TRACE(Scr);
    EXPECT_EQ(DecodeScrMpeg2(Bytes(Mpeg2Pack(Scr)).data()), std::int64_t(Scr));
    // With all nine extension bits set the result must not change, which shows that the extension
    // is kept out of the SCR.
    EXPECT_EQ(DecodeScrMpeg2(Bytes(Mpeg2Pack(Scr, 0x1FF)).data()), std::int64_t(Scr));
    EXPECT_EQ(DecodeScrMpeg1(Bytes(Mpeg1Pack(Scr)).data()), std::int64_t(Scr));
  }
}

TEST(DecodeScr, MarkerClearGivesNoScr) {
  // Clear each of the three markers in turn (byte, bit) as the formats place them.
  const std::string P2 = Mpeg2Pack(0x123456789ULL), P1 = Mpeg1Pack(0x123456789ULL);
  // Bits 42, 26 and 10 of the 48-bit value are bit 2 of bytes 4, 6 and 8. Each pass starts from a
  // fresh copy, so just one marker is clear at a time.
  for (auto [Byte, Bit] : {std::pair{4, 2}, {6, 2}, {8, 2}}) {
    std::string S = P2;
    S[Byte] = static_cast<char>(S[Byte] & ~(1 << Bit));
    EXPECT_EQ(DecodeScrMpeg2(Bytes(S).data()), NoScr) << Byte;
  }
  for (auto [Byte, Bit] : {std::pair{4, 0}, {6, 0}, {8, 0}}) {
    std::string S = P1;
    S[Byte] = static_cast<char>(S[Byte] & ~(1 << Bit));
    EXPECT_EQ(DecodeScrMpeg1(Bytes(S).data()), NoScr) << Byte;
  }
}

TEST(IsNameChar, RejectsControlsReservedAndFF) {
  // The element type is written out because the list mixes int and char, from which it could not
  // be deduced.
  for (int Ch : std::initializer_list<int>{0x00, 0x05, 0x1F, 0xFF, '"', '*', '/', ':', '<', '>', '?', '\\', '|'})
    EXPECT_FALSE(IsNameChar(static_cast<std::uint8_t>(Ch))) << Ch;
  // Space passes because it pads short names, yet the table rejects an entry that begins with one,
  // so the first byte of a name needs a check beyond this function. E5 passes too, although it
  // marks a deleted entry when it comes first.
  for (int Ch : std::initializer_list<int>{' ', '.', '!', '+', 'A', 'z', '~', 0x7F, 0x80, 0xE5, 0xFE})
    EXPECT_TRUE(IsNameChar(static_cast<std::uint8_t>(Ch))) << Ch;
}

}  // namespace
