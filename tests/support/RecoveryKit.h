// Test kit of the carving tests: temp folders, RIFF files built with their real structure,
// image files, an opened source, the used-sector map, numbered texts and a scripted main window.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/GlbDef.h"
#include "engine/RunFlags.h"
#include "engine/RunUi.h"
#include "engine/ScanSettings.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "source/FaceUnit.h"
#include "source/SourceReader.h"

namespace kit {

using TBytes = std::vector<std::uint8_t>;

struct TTempDir {
  std::string Path;
  explicit TTempDir(const std::filesystem::path& Base = std::filesystem::temp_directory_path()) {
    std::string pattern = (Base / "qm-carve-XXXXXX").string();
    Path = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::permissions(Path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(Path, ec);
  }
  std::string operator/(const std::string& Name) const { return Path + "/" + Name; }
};

inline void Put32(TBytes& B, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) B.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
}
inline void Put16(TBytes& B, std::uint16_t V) {
  B.push_back(static_cast<std::uint8_t>(V));
  B.push_back(static_cast<std::uint8_t>(V >> 8));
}
inline void PutTag(TBytes& B, const char* Tag) {
  for (int i = 0; i < 4; ++i) B.push_back(static_cast<std::uint8_t>(Tag[i]));
}
inline void Patch32(TBytes& B, std::size_t At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) B[At + i] = static_cast<std::uint8_t>(V >> (8 * i));
}

// Bytes that hold no signature at any sector start (first byte never 0xFF, 'R', 0 ...).
inline void PutNoise(TBytes& B, std::size_t Count, std::uint32_t Seed) {
  std::mt19937 rng(Seed);
  for (std::size_t i = 0; i < Count; ++i) B.push_back(static_cast<std::uint8_t>(0x80 | (rng() & 0x3F)));
}

// An AVI: hdrl with avih and one video stream, movi with Frames chunks of FrameBytes, idx1.
inline TBytes MakeAvi(std::uint32_t Frames, std::uint32_t FrameBytes, std::uint32_t Seed) {
  TBytes b;
  PutTag(b, "RIFF");
  Put32(b, 0);
  PutTag(b, "AVI ");
  PutTag(b, "LIST");
  const std::size_t hdrlSize = b.size();
  Put32(b, 0);
  PutTag(b, "hdrl");
  PutTag(b, "avih");
  Put32(b, 56);
  const std::uint32_t avih[14] = {40000, FrameBytes * 25, 0, 0x10, Frames, 0, 1, FrameBytes, 320, 240, 0, 0, 0, 0};
  for (std::uint32_t v : avih) Put32(b, v);
  PutTag(b, "LIST");
  const std::size_t strlSize = b.size();
  Put32(b, 0);
  PutTag(b, "strl");
  PutTag(b, "strh");
  Put32(b, 56);
  PutTag(b, "vids");
  PutTag(b, "MJPG");
  for (std::uint32_t v : {0u, 0u, 0u, 1u, 25u, 0u, Frames, FrameBytes, 0xFFFFFFFFu, 0u}) Put32(b, v);
  Put16(b, 0), Put16(b, 0), Put16(b, 320), Put16(b, 240);
  PutTag(b, "strf");
  Put32(b, 40);
  for (std::uint32_t v : {40u, 320u, 240u}) Put32(b, v);
  Put16(b, 1), Put16(b, 24);
  PutTag(b, "MJPG");
  for (std::uint32_t v : {320u * 240u * 3u, 0u, 0u, 0u, 0u}) Put32(b, v);
  Patch32(b, strlSize, static_cast<std::uint32_t>(b.size() - strlSize - 4));
  Patch32(b, hdrlSize, static_cast<std::uint32_t>(b.size() - hdrlSize - 4));
  PutTag(b, "LIST");
  const std::size_t moviSize = b.size();
  Put32(b, 0);
  PutTag(b, "movi");
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t f = 0; f < Frames; ++f) {
    offsets.push_back(static_cast<std::uint32_t>(b.size() - moviSize - 4));
    PutTag(b, "00dc");
    Put32(b, FrameBytes);
    PutNoise(b, FrameBytes, Seed * 7919 + f);
    if (FrameBytes & 1) b.push_back(0);
  }
  Patch32(b, moviSize, static_cast<std::uint32_t>(b.size() - moviSize - 4));
  PutTag(b, "idx1");
  Put32(b, Frames * 16);
  for (std::uint32_t f = 0; f < Frames; ++f) {
    PutTag(b, "00dc");
    Put32(b, 0x10);
    Put32(b, offsets[f]);
    Put32(b, FrameBytes);
  }
  Patch32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
  return b;
}

// An AVI past 1 GiB as cameras write it, shrunk: a RIFF chunk of form "AVI " of FirstBytes (a JUNK
// chunk pads it), then RIFF chunks of form "AVIX", each a movi list of stream chunks.
inline TBytes MakeOpenDmlAvi(std::size_t FirstBytes, const std::vector<std::uint32_t>& AvixFrames, std::uint32_t Seed) {
  TBytes b = MakeAvi(4, 3000, Seed);
  PutTag(b, "JUNK");
  Put32(b, static_cast<std::uint32_t>(FirstBytes - b.size() - 4));
  b.resize(FirstBytes, 0);
  Patch32(b, 4, static_cast<std::uint32_t>(FirstBytes - 8));
  for (std::uint32_t frames : AvixFrames) {
    const std::size_t at = b.size();
    PutTag(b, "RIFF");
    Put32(b, 0);
    PutTag(b, "AVIX");
    PutTag(b, "LIST");
    Put32(b, 0);
    PutTag(b, "movi");
    for (std::uint32_t f = 0; f < frames; ++f) {
      PutTag(b, "00dc");
      Put32(b, 1500);
      PutNoise(b, 1500, Seed * 31 + f);
    }
    Patch32(b, at + 4, static_cast<std::uint32_t>(b.size() - at - 8));
    Patch32(b, at + 16, static_cast<std::uint32_t>(b.size() - at - 20));
  }
  return b;
}

// A PCM WAV: fmt chunk of 16 bytes, data chunk of DataBytes.
inline TBytes MakeWav(std::uint32_t DataBytes, std::uint32_t Seed) {
  TBytes b;
  PutTag(b, "RIFF");
  Put32(b, 36 + DataBytes + (DataBytes & 1));
  PutTag(b, "WAVE");
  PutTag(b, "fmt ");
  Put32(b, 16);
  Put16(b, 1), Put16(b, 2);
  Put32(b, 44100), Put32(b, 44100 * 4);
  Put16(b, 4), Put16(b, 16);
  PutTag(b, "data");
  Put32(b, DataBytes);
  PutNoise(b, DataBytes, Seed);
  if (DataBytes & 1) b.push_back(0);
  return b;
}

// A RIFF header of Form with an arbitrary chunk size; the rest of the first sector is noise.
inline TBytes MakeRiffHeader(const char* Form, std::uint32_t ChunkSize, std::size_t Total = 512) {
  TBytes b;
  PutTag(b, "RIFF");
  Put32(b, ChunkSize);
  PutTag(b, Form);
  PutNoise(b, Total > 12 ? Total - 12 : 0, ChunkSize);
  return b;
}

// An image of whole sectors filled with noise; files are put at sectors.
struct TImage {
  std::uint32_t SectorBytes;
  TBytes Bytes;
  TImage(std::int64_t Sectors, std::uint32_t Bytes_ = 512, std::uint32_t Seed = 1) : SectorBytes(Bytes_) {
    PutNoise(Bytes, static_cast<std::size_t>(Sectors) * SectorBytes, Seed);
  }
  std::int64_t Sectors() const { return static_cast<std::int64_t>(Bytes.size() / SectorBytes); }
  // A file placed past the image's end is a broken test, not a short image.
  void Put(std::int64_t Sector, const TBytes& Data) {
    const auto at = static_cast<std::size_t>(Sector) * SectorBytes;
    if (Sector < 0 || at + Data.size() > Bytes.size()) throw std::out_of_range("TImage::Put past the image");
    std::memcpy(Bytes.data() + at, Data.data(), Data.size());
  }
  // Places Data over the given sectors in order (a file split around others).
  void PutSpread(const std::vector<std::int64_t>& Sectors_, const TBytes& Data) {
    for (std::size_t i = 0; i * SectorBytes < Data.size(); ++i) {
      const std::size_t n = std::min<std::size_t>(SectorBytes, Data.size() - i * SectorBytes);
      const auto at = static_cast<std::size_t>(Sectors_.at(i)) * SectorBytes;
      if (Sectors_[i] < 0 || at + n > Bytes.size()) throw std::out_of_range("TImage::PutSpread past the image");
      std::memcpy(Bytes.data() + at, Data.data() + i * SectorBytes, n);
    }
  }
  void Save(const std::string& Path) const {
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                                static_cast<std::streamsize>(Bytes.size()));
  }
};

inline TBytes ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

inline std::uint32_t FileCrc(const std::string& Path) {
  const TBytes b = ReadAll(Path);
  return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

inline std::string LettersFor(std::int64_t Offset) {
  std::string t(8, 'A');
  std::int64_t v = Offset / 512;
  for (int i = 7; i >= 0; --i, v /= 26) t[static_cast<std::size_t>(i)] = static_cast<char>('A' + v % 26);
  return t;
}

// The image opened read-only as the source, with its geometry; closed again at the end.
struct TOpenSource {
  TOpenSource(const std::string& Path, std::uint32_t SectorBytes = 512, std::uint32_t SectorsPerCluster = 1,
              std::int32_t Alignment = -1) {
    SourceHandle = CreateFileA(Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, INVALID_HANDLE_VALUE);
    EXPECT_NE(SourceHandle, INVALID_HANDLE_VALUE);
    EmptyReadWindow();
    Geometry = TVolumeGeometry{};
    Geometry.BytesPerSector = SectorBytes;
    Geometry.LastSector = static_cast<std::int64_t>(std::filesystem::file_size(Path) / SectorBytes) - 1;
    Geometry.SectorsPerCluster = SectorsPerCluster;
    Geometry.ClusterAlignment = Alignment;
    DetectedGeometry = Geometry;
    SourceDrive = ~std::uint64_t{0};
    SourceName = Path;
    RangeStart = 0;
    RangeEnd = Geometry.LastSector;
  }
  ~TOpenSource() {
    CloseHandle(SourceHandle);
    SourceHandle = INVALID_HANDLE_VALUE;
    SourceDrive = 0;
    EmptyReadWindow();
  }
};

// A fresh used-sector map over the open source for one test.
struct TMapScope {
  explicit TMapScope(std::int64_t Last = Geometry.LastSector) {
    EXPECT_TRUE(AllocateUsedSectorMap(Last));
    SavedCount = 0;
    ClusterPhase = 0;
  }
  ~TMapScope() { ReleaseUsedSectorMap(); }
  static std::vector<std::uint32_t> Snapshot() {
    return std::vector<std::uint32_t>(UsedSectorMap, UsedSectorMap + UsedSectorMapLast / 32 + 1);
  }
};

inline std::int64_t MarkedCount() {
  std::int64_t n = 0;
  for (std::int64_t w = 0; w <= UsedSectorMapLast / 32; ++w) n += __builtin_popcount(UsedSectorMap[w]);
  return n;
}

// Texts "T0" .. "T84", so a test can tell which text a box showed.
struct TNumberedTexts {
  std::vector<std::string> Texts;
  std::vector<const char*> Pointers;
  const char* const* Saved = LanguageRecord;
  const char* SavedFont = LanguageFont;
  TNumberedTexts() {
    for (int i = 0; i < LanguageTextCount; ++i) Texts.push_back("T" + std::to_string(i) + ":");
    for (const std::string& t : Texts) Pointers.push_back(t.c_str());
    LanguageRecord = Pointers.data();
    LanguageFont = "TestFont";
  }
  ~TNumberedTexts() {
    LanguageRecord = Saved;
    LanguageFont = SavedFont;
  }
};

// The main window's face, with the edits' texts and a record of what the run did to it.
struct TFakeMain : TMainView {
  std::string Folder, Start = "0", End = "0";
  int Focused = 0, Hidden = 0, Shown = 0, ClusterApplied = 0;
  std::string Status;
  std::string OutputFolderText() override { return Folder; }
  void FocusOutputFolder() override { ++Focused; }
  std::string RangeStartText() override { return Start; }
  std::string RangeEndText() override { return End; }
  void ApplyClusterSize() override { ++ClusterApplied; }
  void HideMain() override { ++Hidden; }
  void ShowMain() override { ++Shown; }
  void SetStatusText(int Panel, const std::string& Text) override {
    if (Panel == 0) Status = Text;
  }
};

// Runs Fn at every message pump until the scope ends.
struct TPumpHook {
  explicit TPumpHook(std::function<void()> Fn) { Application->SetMessagePump(std::move(Fn)); }
  ~TPumpHook() { Application->SetMessagePump(nullptr); }
};

}  // namespace kit
