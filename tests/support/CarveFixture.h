// Fixture of the carver and walker tests: an image the test fills, saved in a temp folder and
// opened read-only as the source with a fresh used-sector map; the source is checked unchanged
// whenever it is closed. With the helpers for the sectors a carve claimed.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/CarveSupport.h"
#include "support/RecoveryKit.h"

namespace kit {

using TSectors = std::vector<std::int64_t>;

// A sparse image of Bytes zero bytes with the given pieces written at their byte offsets.
inline void WriteSparseImage(const std::string& Path, std::int64_t Bytes,
                             const std::vector<std::pair<std::int64_t, TBytes>>& Pieces) {
  {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    for (const auto& [at, data] : Pieces) {
      out.seekp(at);
      out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
  }
  std::filesystem::resize_file(Path, static_cast<std::uintmax_t>(Bytes));
}

// The CRC of a whole file, read in large blocks (the sparse images run to 200 MiB).
inline std::uint32_t BlockFileCrc(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::vector<char> block(1 << 20);
  uLong crc = crc32(0, nullptr, 0);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(in.gcount()));
  return static_cast<std::uint32_t>(crc);
}

inline std::int64_t SectorsOf(std::int64_t Bytes, std::int64_t SectorBytes = 512) {
  return (Bytes + SectorBytes - 1) / SectorBytes;
}
inline std::int64_t SectorsOf(const TBytes& File, std::int64_t SectorBytes = 512) {
  return SectorsOf(static_cast<std::int64_t>(File.size()), SectorBytes);
}

inline TBytes Head(const TBytes& B, std::size_t N) { return TBytes(B.begin(), B.begin() + static_cast<std::ptrdiff_t>(N)); }

// Every marked sector of the map, in order.
inline TSectors MarkedSectors() {
  TSectors s;
  for (std::int64_t i = 0; i <= UsedSectorMapLast; ++i)
    if (SectorMarked(i)) s.push_back(i);
  return s;
}

// Count sectors from First, passing over Skip.
inline TSectors Span(std::int64_t First, std::int64_t Count, const TSectors& Skip = {}) {
  TSectors s;
  for (std::int64_t i = First; static_cast<std::int64_t>(s.size()) < Count; ++i)
    if (std::find(Skip.begin(), Skip.end(), i) == Skip.end()) s.push_back(i);
  return s;
}

// The sectors First..Last but Skip.
inline TSectors Range(std::int64_t First, std::int64_t Last, const TSectors& Skip = {}) {
  TSectors s;
  for (std::int64_t i = First; i <= Last; ++i)
    if (std::find(Skip.begin(), Skip.end(), i) == Skip.end()) s.push_back(i);
  return s;
}

// Every sector from First for Count sectors is marked, and nothing else.
inline void ExpectClaims(std::int64_t First, std::int64_t Count) {
  EXPECT_EQ(MarkedCount(), Count);
  for (std::int64_t s = First; s < First + Count; ++s) EXPECT_NE(SectorMarked(s), 0u) << "sector " << s;
}

struct CarveFixture : ::testing::Test {
  // Img: a noise image of ImageSectors sectors for Open(); Folder: the carves' output folder, the
  // temp folder itself unless Subfolder names one inside it.
  explicit CarveFixture(std::int64_t ImageSectors = 0, const std::string& Subfolder = {})
      : Folder(Subfolder.empty() ? Dir.Path + "/" : Dir / Subfolder), Img(ImageSectors) {}

  TTempDir Dir;
  std::string Image = Dir / "src.img";
  std::string Folder;
  TImage Img;
  std::unique_ptr<TOpenSource> Source;
  std::unique_ptr<TMapScope> Map;
  std::uint32_t Crc = 0;

  // Saves Img (or From) as the source and opens it with a fresh map.
  void Open(std::uint32_t SectorsPerCluster = 1) { Open(Img, SectorsPerCluster); }
  void Open(const TImage& From, std::uint32_t SectorsPerCluster = 1) {
    Close();
    From.Save(Image);
    Reopen(From.SectorBytes, SectorsPerCluster);
  }
  // A sparse source of Bytes bytes, 512-byte sectors.
  void OpenSparse(std::int64_t Bytes, const std::vector<std::pair<std::int64_t, TBytes>>& Pieces) {
    Close();
    WriteSparseImage(Image, Bytes, Pieces);
    Reopen();
  }
  void Reopen(std::uint32_t SectorBytes = 512, std::uint32_t SectorsPerCluster = 1) {
    std::filesystem::create_directories(Folder);
    Crc = BlockFileCrc(Image);
    Source = std::make_unique<TOpenSource>(Image, SectorBytes, SectorsPerCluster);
    Map = std::make_unique<TMapScope>();
  }
  // A fresh map (and an empty read window) for another carve over the same source.
  void Remap() {
    Map.reset();
    Map = std::make_unique<TMapScope>();
    EmptyReadWindow();
  }
  void Close() {
    Map.reset();
    if (Source) {
      EXPECT_EQ(BlockFileCrc(Image), Crc) << "the source changed";
    }
    Source.reset();
  }

  std::string Output(std::int64_t Sector, const char* Ext) const { return Folder + LettersFor(Sector * 512) + Ext; }
  // The files in the output folder, the source image aside.
  std::size_t Outputs() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(Folder)) n += e.path().filename() != "src.img";
    return n;
  }

  void TearDown() override {
    Close();
    TestHooks::ClearUnreadableRanges();
    TestHooks::ClearWriteLimit();
  }
};

}  // namespace kit
