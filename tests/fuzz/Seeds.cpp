// Writes the seeds of every fuzz target, one folder per target: files made with the tests'
// builders, the tests' small real media and archive files, and the small real files the build
// makes (the language module, the test modules, the branding file).
// Run by the build: Seeds OUT_DIR BIN_DIR.
#include "support/ArchiveFiles.h"
#include "support/BrandFiles.h"
#include "support/MediaFiles.h"
#include "support/PictureFiles.h"
#include "support/StreamKit.h"

#include "texts/FaceData.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace kit;

namespace {

std::string OutDir;

void Write(const std::string& Target, const std::string& Name, const TBytes& Bytes) {
  const std::string folder = OutDir + "/" + Target;
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/" + Name, std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

TBytes FromString(const std::string& S) { return TBytes(S.begin(), S.end()); }

TBytes Packed(const TBytes& Data, int Level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(static_cast<uLong>(Data.size()));
  TBytes out(size);
  compress2(out.data(), &size, Data.data(), static_cast<uLong>(Data.size()), Level);
  out.resize(size);
  return out;
}

TBytes ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

TBytes ArchiveFixture() { return ReadFile(std::string(QM_TEST_FIXTURES) + "/archives/extras-and-comments.zip"); }

TBytes& operator+=(TBytes& A, const TBytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

TBytes Box(const char* Type, const TBytes& Payload) {
  TBytes b;
  PutBE32(b, static_cast<std::uint32_t>(8 + Payload.size()));
  PutTag(b, Type);
  b.insert(b.end(), Payload.begin(), Payload.end());
  return b;
}

// A QuickTime clip of JPEG frames with its moov first: ftyp, moov (one track whose sample table
// places the frames from file byte 1024 on, each padded to whole sectors, in a chunk of two and
// a chunk of one), free, mdat. Wide gives 64-bit chunk offsets; Fixed one sample size for all.
TBytes MoovFirstClip(bool Wide, bool Fixed) {
  std::vector<TBytes> frames = {pics::MakeJpeg(0, 1500, 3), pics::MakeJpeg(0, 2500, 4), pics::MakeJpeg(0, 900, 5)};
  std::size_t padded = 0;
  for (TBytes& f : frames) {
    f.resize((f.size() + 511) / 512 * 512, 0);
    padded = std::max(padded, f.size());
  }
  if (Fixed)
    for (TBytes& f : frames) f.resize(padded, 0);
  constexpr std::uint32_t MdatData = 1024;
  TBytes stsc(4, 0), stsz(4, 0), offsets(4, 0);
  PutBE32(stsc, 2);
  for (const std::uint32_t v : {1u, 2u, 1u, 2u, 1u, 1u}) PutBE32(stsc, v);
  PutBE32(stsz, Fixed ? static_cast<std::uint32_t>(padded) : 0);
  PutBE32(stsz, 3);
  if (!Fixed)
    for (const TBytes& f : frames) PutBE32(stsz, static_cast<std::uint32_t>(f.size()));
  PutBE32(offsets, 2);
  for (const std::size_t at : {std::size_t{0}, frames[0].size() + frames[1].size()}) {
    if (Wide) PutBE32(offsets, 0);
    PutBE32(offsets, static_cast<std::uint32_t>(MdatData + at));
  }
  TBytes stbl = Box("stsc", stsc);
  stbl += Box("stsz", stsz);
  stbl += Box(Wide ? "co64" : "stco", offsets);
  TBytes b;
  PutFtyp(b, "qt  ");
  b += Box("moov", Box("trak", Box("mdia", Box("minf", Box("stbl", stbl)))));
  b += Box("free", TBytes(MdatData - 8 - 8 - b.size(), 0));
  TBytes mdat;
  for (const TBytes& f : frames) mdat += f;
  b += Box("mdat", mdat);
  return b;
}

// The files each carver and walker target starts from (valid files of its format).
std::map<std::string, std::vector<std::pair<std::string, TBytes>>> CarveFiles() {
  // Little-endian: one strip in the first IFD, a thumbnail of the second.
  pics::TTiff tiff(false);
  tiff.Ifd(8, {{273, 4, 1, 400}, {279, 4, 1, 2600}}, 100);
  tiff.Ifd(100, {{513, 4, 1, 3000}, {514, 4, 1, 900}});
  tiff.Fit(3900);
  TBytes bmp = pics::MakeBmp(3000);
  bmp.resize(3000, 0x40);
  TBytes raf = pics::MakeRaf(148, 0x400, 0x800, 0x800, 0x600);
  raf.resize(0xE00, 0x55);
  return {
      {"CarveRiff",
       {{"avi", MakeAvi(3, 2000, 1)}, {"wav", MakeWav(6000, 2)}, {"cdxa", MakeRiffHeader("CDXA", 5000, 5008)},
        {"acon", MakeRiffHeader("ACON", 3000, 3008)}}},
      {"SkipCdrRiff", {{"cdr", MakeRiffHeader("cdr9", 4000, 4008)}}},
      {"CarveAsf",
       {{"asf", MakeAsf({.Packets = 9, .PacketBytes = 600}).Bytes}, {"streamed-asf", MediaFixture("streamed.asf")}}},
      {"CarveWmv",
       {{"wmv", MakeAsf({.FilePropertiesFirst = false, .Packets = 9, .PacketBytes = 600, .Index = false}).Bytes}}},
      {"CarveIsoMedia",
       {{"mp4", MakeIsoMedia("mp42", 1200, 9000, true, 100)}, {"mov", MakeIsoMedia("qt  ", 1200, 4000)},
        {"3gp", MakeIsoMedia("3gp4", 600, 3000)},
        {"clip-mp4", MediaFixture("clip.mp4")}}},
      {"CarveVob", {{"vob", MakeVob(6)}}},
      {"CarveMpg",
       {{"mpg", MakeProgramStream(false, {{0, 2324}, {1200, 2324}, {2400, 20000}}, true)},
        {"mpg-long-pack", MakeProgramStream(false, {{0, 2324}, {1200, 70000}, {2400, 2324}}, true)}}},
      {"CarveMts", {{"m2ts", MakeM2ts(90)}}},
      {"CarveTs", {{"ts", MakeTs(90)}}},
      {"SkipJpeg", {{"jpeg", pics::MakeJpeg(1500, 3000)}}},
      {"SkipJpegFrame",
       {{"moov-first", MoovFirstClip(false, false)}, {"moov-first-co64-fixed", MoovFirstClip(true, true)},
        {"mov", MediaFixture("mjpeg-pcm.mov")}, {"mov-moov-first", MediaFixture("mjpeg-pcm-moov-first.mov")}}},
      {"SkipBmp", {{"bmp", bmp}}},
      {"SkipPng", {{"png", pics::MakePng(4000)}}},
      {"SkipTiff", {{"tiff", tiff.B}}},
      {"SkipX3f", {{"x3f", pics::MakeX3f(3000, 60)}}},
      {"SkipRaf", {{"raf", raf}}},
      {"SkipZip",
       {{"zip", MakeZip({{"a.txt", TextBytes(3000, 1), true}, {"b.bin", MakeWav(2500, 3)}})},
        {"extras-zip", ArchiveFixture()}}},
      {"SkipCdrZip", {{"cdrzip", MakeCdrZip()}}},
      {"SkipOoxmlZip", {{"ooxml", MakeOoxml()}}},
      {"SkipCompoundFile", {{"ole", MakeCompoundFile(6)}, {"ole-difat", MakeCompoundFile(3, 1, true)}}},
      {"SkipRar", {{"rar", MakeRar({600, 3000})}}},
      {"SkipCab", {{"cab", MakeCab(4000)}}},
      {"SkipSevenZip", {{"7z", MakeSevenZip(3000)}}},
      {"SkipPdf", {{"pdf", MakePdf(3000)}, {"pdf-lf", MakePdf(2000, "\n")}}},
  };
}

// Flag bytes of the carve targets: one sector a cluster; clusters of 2 at phase 1 around a taken
// sector; a range end inside the file (clusters of 4 at phase 3); 2048-byte sectors; clusters of
// 8 at phase 5.
constexpr std::uint8_t CarveFlags[][2] = {{0x00, 0x00}, {0x0A, 0x01}, {0x24, 0x03}, {0x81, 0x00}, {0x46, 0x05}};

// A boot sector of 512 bytes with the fields DetectFileSystem reads; the volume's sector count
// when it is given.
TBytes FatBoot(bool Fat32, std::uint16_t SectorBytes, std::uint8_t PerCluster, std::uint16_t FatSectors,
               std::uint32_t TotalSectors = 0) {
  TBytes b(512, 0);
  if (TotalSectors > 0xFFFF)
    Patch32(b, 32, TotalSectors);
  else
    Patch16(b, 19, static_cast<std::uint16_t>(TotalSectors));
  Patch16(b, 11, SectorBytes);
  b[13] = PerCluster;
  Patch16(b, 14, Fat32 ? 32 : 1);
  b[16] = 2;
  Patch16(b, 17, Fat32 ? 0 : 512);
  if (Fat32) {
    Patch32(b, 36, FatSectors);
    std::memcpy(b.data() + 82, "FAT32   ", 8);
  } else {
    Patch16(b, 22, FatSectors);
    std::memcpy(b.data() + 54, "FAT16   ", 8);
  }
  Patch16(b, 510, 0xAA55);
  return b;
}

TBytes TaggedBoot(const char* Tag, std::uint16_t SectorBytes, std::uint8_t PerCluster) {
  TBytes b(512, 0);
  std::memcpy(b.data() + 3, Tag, 8);
  Patch16(b, 11, SectorBytes);
  b[13] = PerCluster;
  b[108] = 9;  // exFAT: 512-byte sectors, 8 sectors per cluster, heap at 2051
  b[109] = 3;
  Patch32(b, 88, 2051);
  Patch16(b, 510, 0xAA55);
  return b;
}

// A FAT directory sector: a volume label, one short name, written on 2025-01-01; free entries
// after.
TBytes DirectorySector() {
  TBytes b(512, 0);
  std::memcpy(b.data(), "DISK       ", 11);
  b[11] = 0x08;
  std::memcpy(b.data() + 32, "MOVIE   AVI", 11);
  b[43] = 0x20;
  for (const std::size_t entry : {0, 32}) Patch16(b, entry + 24, (45 << 9) | (1 << 5) | 1);
  return b;
}

// Files laid one after the other at sector boundaries of SectorBytes, a noise sector between.
TBytes Image(const std::vector<TBytes>& Files, std::uint32_t SectorBytes, std::uint8_t Flags) {
  TBytes b{Flags};
  PutNoise(b, SectorBytes, 7);
  for (const TBytes& f : Files) {
    b.insert(b.end(), f.begin(), f.end());
    const std::size_t used = (b.size() - 1) % SectorBytes;
    if (used) PutNoise(b, SectorBytes - used, 8);
    PutNoise(b, SectorBytes, 9);
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: Seeds OUT_DIR BIN_DIR\n");
    return 2;
  }
  OutDir = argv[1];
  const std::string bin = argv[2];

  std::vector<TBytes> everyFile;
  for (const auto& [target, files] : CarveFiles()) {
    for (const auto& [name, bytes] : files) {
      // Every file here is valid, and the replay expects it whole, but a streamed ASF: it states
      // no File Size and its Data Object no length, so no rule of the format ends it.
      const bool valid = name != "streamed-asf";
      for (const auto& flags : CarveFlags) {
        TBytes input(std::begin(flags), std::end(flags));
        input.insert(input.end(), bytes.begin(), bytes.end());
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "-%02x%02x", flags[0], flags[1]);
        Write("Fuzz" + target, (valid ? "valid-" : "") + name + suffix, input);
      }
      everyFile.push_back(bytes);
    }
  }

  // The classifier: every file's first sector, the sectors the scan meets besides.
  const std::vector<TBytes> boots = {FatBoot(false, 512, 64, 245), FatBoot(true, 512, 8, 1000),
                                     FatBoot(false, 2048, 4, 16), TaggedBoot("NTFS    ", 512, 8),
                                     TaggedBoot("EXFAT   ", 512, 0)};
  int n = 0;
  for (const TBytes& f : everyFile)
    Write("FuzzClassifier", "sector" + std::to_string(n++), Head(f, std::min<std::size_t>(f.size(), 2048)));
  Write("FuzzClassifier", "directory", DirectorySector());
  // A directory in a 2048-byte sector: the 17th entry free, other bytes after it.
  TBytes directory2048 = DirectorySector();
  directory2048.push_back(0);
  PutNoise(directory2048, 2048 - directory2048.size(), 10);
  Write("FuzzClassifier", "directory-2048", directory2048);
  Write("FuzzClassifier", "short", FromString("RIFF"));
  Write("FuzzFileSystem", "short", TBytes(100, 0x41));
  for (std::size_t i = 0; i < boots.size(); ++i) {
    Write("FuzzClassifier", "boot" + std::to_string(i), boots[i]);
    Write("FuzzFileSystem", "boot" + std::to_string(i), boots[i]);
  }
  // Data areas that begin at the volume's end (sector 523 of 523) and past it (8032 of 8000),
  // and one that begins inside (8032 of 100000).
  Write("FuzzFileSystem", "fat16-data-at-the-end", FatBoot(false, 512, 64, 245, 523));
  Write("FuzzFileSystem", "fat32-data-past-the-end", FatBoot(true, 512, 8, 4000, 8000));
  Write("FuzzFileSystem", "fat32-data-inside", FatBoot(true, 512, 8, 4000, 100000));
  // Data areas past the source's 131072 sectors: a FAT32 one of no stated size (FATs of 70000
  // sectors) and an exFAT cluster heap.
  TBytes fatPastSource = FatBoot(true, 512, 8, 0);
  Patch32(fatPastSource, 36, 70000);
  Write("FuzzFileSystem", "fat32-data-past-the-source", fatPastSource);
  TBytes heapPastSource = TaggedBoot("EXFAT   ", 512, 0);
  Patch32(heapPastSource, 88, 131072);
  Write("FuzzFileSystem", "exfat-heap-past-the-source", heapPastSource);
  // Clusters one step too large: 128 sectors on FAT32, 512 on exFAT.
  Write("FuzzFileSystem", "fat32-clusters-of-128", FatBoot(true, 512, 128, 1000));
  TBytes exfatLarge = TaggedBoot("EXFAT   ", 512, 0);
  exfatLarge[109] = 9;
  Write("FuzzFileSystem", "exfat-clusters-of-512", exfatLarge);

  // The compression component: streams at each level, a file as it stands, the language module.
  const TBytes module(FaceDllData, FaceDllData + FaceDllSize);
  Write("FuzzCompression", "module", module);
  Write("FuzzCompression", "avi-fast", Packed(MakeAvi(2, 500, 3), 1));
  Write("FuzzCompression", "wav-best", Packed(MakeWav(3000, 4), 9));
  Write("FuzzCompression", "stored", Packed(TextBytes(2000, 5), 0));
  Write("FuzzCompression", "plain", TextBytes(600, 6));

  // The branding file: the build's own and a few made here.
  Write("FuzzBrandFile", "built", ReadFile(bin + "/bin/Quillmere.dll"));
  Write("FuzzBrandFile", "crlf", FromString(PackedBrand("Title\r\nunused\r\nStatus\r\nhttp://example.invalid/\r\n")));
  Write("FuzzBrandFile", "three-lines", FromString(PackedBrand("Title\nunused\nStatus")));
  Write("FuzzBrandFile", "unterminated", FromString(ZlibPacked(BrandContent(" A \r B\r C \r D", false))));

  // The module loader: the language module and the loader tests' modules.
  uLongf size = 4 << 20;
  TBytes face(size);
  if (uncompress(face.data(), &size, FaceDllData, static_cast<uLong>(FaceDllSize)) != Z_OK) return 1;
  face.resize(size);
  Write("FuzzModuleLoader", "FaceDll.dll", face);
  for (const char* name : {"LoaderMain.dll", "LoaderRefuse.dll", "LoaderNoEntry.dll"})
    Write("FuzzModuleLoader", name, ReadFile(bin + "/tests/modules/" + name));

  // Whole runs: videos among other files, in each geometry.
  const std::vector<TBytes> videos = {MakeAvi(3, 2000, 1), pics::MakeJpeg(1500, 3000),
                                      MakeIsoMedia("mp42", 1200, 9000), MakeVob(6), MakeWav(3000, 2)};
  const std::vector<TBytes> others = {MakeZip({{"a.txt", TextBytes(3000, 1), true}}), MakeTs(60),
                                      MakeAsf({.Packets = 9, .PacketBytes = 600}).Bytes, MakePdf(2000),
                                      DirectorySector(), MakeM2ts(40)};
  const std::vector<TBytes> real = {MediaFixture("clip.mp4"), MediaFixture("streamed.asf"), ArchiveFixture()};
  Write("FuzzRecovery", "videos", Image(videos, 512, 0x00));
  Write("FuzzRecovery", "videos-clusters", Image(videos, 512, 0x05));
  Write("FuzzRecovery", "others", Image(others, 512, 0x02));
  Write("FuzzRecovery", "others-2048", Image(others, 2048, 0x40));
  Write("FuzzRecovery", "real", Image(real, 512, 0x01));
  return 0;
}
