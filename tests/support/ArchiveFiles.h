// Archives and documents built with their real structure for the walker tests: ZIP records
// (deflated with zlib), compound files, RAR blocks, cabinets, 7z signature headers and PDFs.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/RecoveryKit.h"

namespace kit {

inline void PutBytes(TBytes& B, const std::string& S) { B.insert(B.end(), S.begin(), S.end()); }
inline void PutLE64Field(TBytes& B, std::uint64_t V) {
  Put32(B, static_cast<std::uint32_t>(V));
  Put32(B, static_cast<std::uint32_t>(V >> 32));
}
inline void Patch16(TBytes& B, std::size_t At, std::uint16_t V) {
  B[At] = static_cast<std::uint8_t>(V);
  B[At + 1] = static_cast<std::uint8_t>(V >> 8);
}

// Raw deflate, as ZIP entries of method 8 hold it.
inline TBytes RawDeflate(const TBytes& Data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  TBytes out(deflateBound(&z, static_cast<uLong>(Data.size())));
  z.next_in = const_cast<Bytef*>(Data.data());
  z.avail_in = static_cast<uInt>(Data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline TBytes TextBytes(std::size_t Count, std::uint32_t Seed) {
  static const char* Words[] = {"video ", "frame ", "sector ", "cluster ", "carve\n", "stream "};
  TBytes b;
  std::mt19937 rng(Seed);
  while (b.size() < Count) PutBytes(b, Words[rng() % 6]);
  b.resize(Count);
  return b;
}

struct TZipEntry {
  std::string Name;
  TBytes Data;
  bool Deflated = false;
  bool Descriptor = false;   // sizes and CRC after the data (flag bit 3), zero in the header
  TBytes LocalExtra = {};    // extra fields of the local header
  TBytes CentralExtra = {};  // extra fields of the central directory header
  std::string Comment = {};  // the entry's file comment
};

// Extra fields as writers put them: an extended timestamp (the central copy holds the
// modification time alone), Unix user and group ids, a ZIP64 block of the sizes.
inline TBytes ZipTimestampExtra(bool Local) {
  TBytes b;
  Put16(b, 0x5455), Put16(b, Local ? 13 : 5);
  b.push_back(7);
  Put32(b, 0x69A5B2C6);
  if (Local) Put32(b, 0x69A5B2D0), Put32(b, 0x69A5B2C6);
  return b;
}
inline TBytes ZipUnixIdsExtra() {
  TBytes b;
  Put16(b, 0x7875), Put16(b, 11);
  b.push_back(1);
  b.push_back(4), Put32(b, 1000);
  b.push_back(4), Put32(b, 1000);
  return b;
}
inline TBytes Zip64Extra(std::uint64_t Size, std::uint64_t Packed) {
  TBytes b;
  Put16(b, 0x0001), Put16(b, 16);
  Put32(b, static_cast<std::uint32_t>(Size)), Put32(b, static_cast<std::uint32_t>(Size >> 32));
  Put32(b, static_cast<std::uint32_t>(Packed)), Put32(b, static_cast<std::uint32_t>(Packed >> 32));
  return b;
}
inline TBytes Joined(std::initializer_list<TBytes> Parts) {
  TBytes b;
  for (const TBytes& p : Parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Local headers with their data, the central directory and the end record.
inline TBytes MakeZip(const std::vector<TZipEntry>& Entries, const std::string& Comment = {}) {
  TBytes b, central;
  for (const TZipEntry& e : Entries) {
    const TBytes packed = e.Deflated ? RawDeflate(e.Data) : e.Data;
    const auto crc = static_cast<std::uint32_t>(crc32(0, e.Data.data(), static_cast<uInt>(e.Data.size())));
    const std::uint16_t flags = e.Descriptor ? 8 : 0;
    const std::uint16_t method = e.Deflated ? 8 : 0;
    const auto local = static_cast<std::uint32_t>(b.size());
    Put32(b, 0x04034B50);
    Put16(b, 20), Put16(b, flags), Put16(b, method), Put16(b, 0x6000), Put16(b, 0x5A21);
    Put32(b, e.Descriptor ? 0 : crc);
    Put32(b, e.Descriptor ? 0 : static_cast<std::uint32_t>(packed.size()));
    Put32(b, e.Descriptor ? 0 : static_cast<std::uint32_t>(e.Data.size()));
    Put16(b, static_cast<std::uint16_t>(e.Name.size())), Put16(b, static_cast<std::uint16_t>(e.LocalExtra.size()));
    PutBytes(b, e.Name);
    b.insert(b.end(), e.LocalExtra.begin(), e.LocalExtra.end());
    b.insert(b.end(), packed.begin(), packed.end());
    if (e.Descriptor) {
      Put32(b, 0x08074B50), Put32(b, crc);
      Put32(b, static_cast<std::uint32_t>(packed.size())), Put32(b, static_cast<std::uint32_t>(e.Data.size()));
    }
    Put32(central, 0x02014B50);
    Put16(central, 20), Put16(central, 20), Put16(central, flags), Put16(central, method);
    Put16(central, 0x6000), Put16(central, 0x5A21);
    Put32(central, crc), Put32(central, static_cast<std::uint32_t>(packed.size()));
    Put32(central, static_cast<std::uint32_t>(e.Data.size()));
    Put16(central, static_cast<std::uint16_t>(e.Name.size()));
    Put16(central, static_cast<std::uint16_t>(e.CentralExtra.size()));
    Put16(central, static_cast<std::uint16_t>(e.Comment.size()));
    Put16(central, 0), Put16(central, 0), Put32(central, 0), Put32(central, local);
    PutBytes(central, e.Name);
    central.insert(central.end(), e.CentralExtra.begin(), e.CentralExtra.end());
    PutBytes(central, e.Comment);
  }
  const auto cdOffset = static_cast<std::uint32_t>(b.size());
  b.insert(b.end(), central.begin(), central.end());
  Put32(b, 0x06054B50);
  Put16(b, 0), Put16(b, 0);
  Put16(b, static_cast<std::uint16_t>(Entries.size())), Put16(b, static_cast<std::uint16_t>(Entries.size()));
  Put32(b, static_cast<std::uint32_t>(central.size())), Put32(b, cdOffset);
  Put16(b, static_cast<std::uint16_t>(Comment.size()));
  PutBytes(b, Comment);
  return b;
}

// An office document: [Content_Types].xml first, then its parts, deflated.
inline TBytes MakeOoxml(std::size_t PartBytes = 3000) {
  TBytes types;
  PutBytes(types, "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>");
  TBytes noise;
  PutNoise(noise, PartBytes, 77);
  return MakeZip({{"[Content_Types].xml", types, true},
                  {"_rels/.rels", TextBytes(400, 1), true},
                  {"word/media/image1.bin", noise, false}});
}

// A CorelDRAW drawing packed as ZIP.
inline TBytes MakeCdrZip(std::size_t RiffBytes = 3000) {
  TBytes riff;
  PutNoise(riff, RiffBytes, 78);
  return MakeZip({{"content/riffData.cdr", riff, false}, {"META-INF/metadata.xml", TextBytes(300, 2), true}});
}

constexpr std::uint32_t CfbFree = 0xFFFFFFFF;
constexpr std::uint32_t CfbEnd = 0xFFFFFFFE;

// A compound file of 512-byte sectors: header, one FAT sector (sector 0, listed in the header or,
// with ThroughDifat, in a DIFAT sector placed last), a directory chain of DirSectors sectors
// (1 ..), then a stream of DataSectors sectors.
inline TBytes MakeCompoundFile(std::uint32_t DataSectors, std::uint32_t DirSectors = 1, bool ThroughDifat = false) {
  const std::uint32_t dataStart = 1 + DirSectors;
  const std::uint32_t difat = dataStart + DataSectors;
  const std::uint32_t sectors = difat + (ThroughDifat ? 1 : 0);
  TBytes b;
  for (std::uint8_t c : {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}) b.push_back(c);
  b.resize(24, 0);
  Put16(b, 0x3E), Put16(b, 3), Put16(b, 0xFFFE), Put16(b, 9), Put16(b, 6);
  b.resize(44, 0);
  Put32(b, 1);                     // FAT sectors
  Put32(b, 1);                     // first directory sector
  Put32(b, 0);                     // transaction
  Put32(b, 4096);                  // mini stream cutoff
  Put32(b, CfbEnd), Put32(b, 0);   // mini FAT
  Put32(b, ThroughDifat ? difat : CfbEnd), Put32(b, ThroughDifat ? 1 : 0);
  Put32(b, ThroughDifat ? CfbFree : 0);
  while (b.size() < 512) Put32(b, CfbFree);
  // FAT
  std::vector<std::uint32_t> fat(128, CfbFree);
  fat[0] = 0xFFFFFFFD;
  for (std::uint32_t d = 1; d <= DirSectors; ++d) fat[d] = d == DirSectors ? CfbEnd : d + 1;
  for (std::uint32_t s = dataStart; s < difat; ++s) fat[s] = s + 1 == difat ? CfbEnd : s + 1;
  if (ThroughDifat) fat[difat] = 0xFFFFFFFC;
  for (std::uint32_t v : fat) Put32(b, v);
  // Directory: the root entry and one stream; the other entries are empty.
  for (std::uint32_t d = 0; d < DirSectors; ++d) {
    for (int e = 0; e < 4; ++e) {
      TBytes entry(128, 0);
      const char* name = d == 0 && e == 0 ? "Root Entry" : d == 0 && e == 1 ? "Contents" : "";
      std::size_t n = 0;
      for (; name[n]; ++n) entry[2 * n] = static_cast<std::uint8_t>(name[n]);
      if (n) Patch16(entry, 64, static_cast<std::uint16_t>(2 * n + 2));
      entry[66] = d == 0 && e == 0 ? 5 : n ? 2 : 0;
      Patch32(entry, 68, CfbFree), Patch32(entry, 72, CfbFree);
      Patch32(entry, 76, d == 0 && e == 0 ? 1 : CfbFree);
      Patch32(entry, 116, d == 0 && e == 1 ? dataStart : CfbEnd);
      Patch32(entry, 120, d == 0 && e == 1 ? DataSectors * 512 : 0);
      b.insert(b.end(), entry.begin(), entry.end());
    }
  }
  PutNoise(b, static_cast<std::size_t>(DataSectors) * 512, 79);
  if (ThroughDifat) {
    Put32(b, 0);
    for (int i = 1; i < 127; ++i) Put32(b, CfbFree);
    Put32(b, CfbEnd);
  }
  (void)sectors;
  return b;
}

// RAR 1.5-4.x blocks.
inline void PutRarBlock(TBytes& B, std::uint8_t Type, std::uint16_t Flags, const TBytes& Rest,
                        const TBytes& Body = {}) {
  TBytes h;
  h.push_back(Type);
  Put16(h, Flags);
  Put16(h, static_cast<std::uint16_t>(Rest.size() + 7));
  h.insert(h.end(), Rest.begin(), Rest.end());
  Put16(B, static_cast<std::uint16_t>(crc32(0, h.data(), static_cast<uInt>(h.size()))));
  B.insert(B.end(), h.begin(), h.end());
  B.insert(B.end(), Body.begin(), Body.end());
}

inline TBytes RarFileHeader(const std::string& Name, std::uint32_t PackSize, std::uint32_t UnpSize) {
  TBytes r;
  Put32(r, PackSize), Put32(r, UnpSize);
  r.push_back(2);  // host OS
  Put32(r, 0x12345678), Put32(r, 0x5A216000);
  r.push_back(29), r.push_back(0x30);  // version, stored
  Put16(r, static_cast<std::uint16_t>(Name.size())), Put32(r, 0x20);
  PutBytes(r, Name);
  return r;
}

// Marker, archive header, stored files of the given sizes, end of archive.
inline TBytes MakeRar(const std::vector<std::uint32_t>& FileSizes) {
  TBytes b;
  for (std::uint8_t c : {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00}) b.push_back(c);
  TBytes main(6, 0);
  PutRarBlock(b, 0x73, 0, main);
  std::uint32_t i = 0;
  for (std::uint32_t size : FileSizes) {
    TBytes body;
    PutNoise(body, size, 80 + i);
    PutRarBlock(b, 0x74, 0x8000, RarFileHeader("file" + std::to_string(i++) + ".bin", size, size), body);
  }
  PutRarBlock(b, 0x7B, 0x4000, {});
  return b;
}

// A cabinet of one stored file: header, folder, file entry and one data block.
inline TBytes MakeCab(std::uint32_t DataBytes) {
  TBytes b;
  PutTag(b, "MSCF");
  Put32(b, 0), Put32(b, 0), Put32(b, 0);
  Put32(b, 44), Put32(b, 0);  // first file entry
  b.push_back(3), b.push_back(1);
  Put16(b, 1), Put16(b, 1), Put16(b, 0), Put16(b, 0x1234), Put16(b, 0);
  const std::string name = "movie.bin";
  const std::uint32_t dataAt = 36 + 8 + 16 + static_cast<std::uint32_t>(name.size()) + 1;
  Put32(b, dataAt), Put16(b, 1), Put16(b, 0);  // folder: data start, blocks, stored
  Put32(b, DataBytes), Put32(b, 0), Put16(b, 0), Put16(b, 0x5A21), Put16(b, 0x6000), Put16(b, 0x20);
  PutBytes(b, name);
  b.push_back(0);
  Put32(b, 0), Put16(b, static_cast<std::uint16_t>(DataBytes)), Put16(b, static_cast<std::uint16_t>(DataBytes));
  PutNoise(b, DataBytes, 81);
  Patch32(b, 8, static_cast<std::uint32_t>(b.size()));
  return b;
}

// A 7z archive: signature header, packed stream, next header.
inline TBytes MakeSevenZip(std::uint32_t PackedBytes, std::uint32_t HeaderBytes = 40) {
  TBytes b;
  for (std::uint8_t c : {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x03}) b.push_back(c);
  Put32(b, 0);
  PutLE64Field(b, PackedBytes), PutLE64Field(b, HeaderBytes);
  Put32(b, 0);
  PutNoise(b, PackedBytes, 82);
  b.push_back(0x01);
  PutNoise(b, HeaderBytes - 2, 83);
  b.push_back(0x00);
  return b;
}

// A PDF of one page with filler objects of FillBytes, ending "startxref" EOL offset EOL "%%EOF" EOL.
inline TBytes MakePdf(std::size_t FillBytes, const std::string& Eol = "\r\n") {
  TBytes b;
  PutBytes(b, "%PDF-1.4" + Eol + "%\xE2\xE3\xCF\xD3" + Eol);
  PutBytes(b, "1 0 obj" + Eol + "<< /Type /Catalog /Pages 2 0 R >>" + Eol + "endobj" + Eol);
  PutBytes(b, "2 0 obj" + Eol + "<< /Length " + std::to_string(FillBytes) + " >>" + Eol + "stream" + Eol);
  const TBytes fill = TextBytes(FillBytes, 84);
  b.insert(b.end(), fill.begin(), fill.end());
  PutBytes(b, Eol + "endstream" + Eol + "endobj" + Eol);
  const std::size_t xref = b.size();
  PutBytes(b, "xref" + Eol + "0 3" + Eol + "0000000000 65535 f" + Eol + "0000000017 00000 n" + Eol +
                  "0000000070 00000 n" + Eol + "trailer" + Eol + "<< /Size 3 /Root 1 0 R >>" + Eol);
  PutBytes(b, "startxref" + Eol + std::to_string(xref) + Eol + "%%EOF" + Eol);
  return b;
}

}  // namespace kit
