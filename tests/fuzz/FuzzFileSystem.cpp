// DetectFileSystem on a boot sector (the input, zero-filled to 512 bytes when shorter, or cut
// short when it is below 512 bytes and its first byte is odd), compared with the boot-sector
// rules read field by field. A whole boot sector begins a source of 64 MiB.
#include "fuzz/FuzzKit.h"

#include "source/ByteFields.h"

namespace {

constexpr std::uint64_t SourceBytes = 64ull << 20;

struct TExpected {
  bool Recognised = false;
  TVolumeGeometry Geometry;
  std::uint32_t FirstDataSector = 0;  // FAT and exFAT: where the clusters begin
};

bool TagAt(const fuzz::TBytes& Boot, std::size_t At, const char* Tag) { return std::memcmp(&Boot[At], Tag, 8) == 0; }

// The rules of the boot sector. A data area before the volume (negative in 32 bits), at or past
// the volume's sector count (when the boot sector gives one) or at or past the source's last
// whole sector leaves the alignment undetermined.
TExpected Expected(const fuzz::TBytes& Boot, std::int64_t SourceLength) {
  TExpected e;
  if (Boot.size() < 512 || GetLE16(&Boot[510]) != 0xAA55) return e;
  TVolumeGeometry& g = e.Geometry;
  const bool fat16 = TagAt(Boot, 54, "FAT12   ") || TagAt(Boot, 54, "FAT16   ");
  if (fat16 || TagAt(Boot, 82, "FAT32   ")) {
    g.FileSystemKind = fat16 ? fkFAT : fkFAT32;
    g.SectorsPerCluster = Boot[13];
    g.BytesPerSector = GetLE16(&Boot[11]);
    if (Boot[13] < 1 || Boot[13] > (fat16 ? 128 : 64) || g.BytesPerSector == 0) return e;
    const std::uint32_t fatSize = fat16 ? GetLE16(&Boot[22]) : GetLE32(&Boot[36]);
    const std::uint32_t rootSectors = GetLE16(&Boot[17]) * 32u / g.BytesPerSector;
    e.FirstDataSector = GetLE16(&Boot[14]) + Boot[16] * fatSize + rootSectors;
    const std::uint32_t total = GetLE16(&Boot[19]) != 0 ? GetLE16(&Boot[19]) : GetLE32(&Boot[32]);
    const auto first = static_cast<std::int32_t>(e.FirstDataSector);
    const bool outside = first < 0 || (total != 0 && e.FirstDataSector >= total) ||
                         first >= SourceLength / g.BytesPerSector;
    g.ClusterAlignment = outside ? -1 : first % static_cast<std::int32_t>(g.SectorsPerCluster);
  } else if (TagAt(Boot, 3, "NTFS    ")) {
    g.FileSystemKind = fkNTFS;
    g.BytesPerSector = GetLE16(&Boot[11]);
    g.SectorsPerCluster = Boot[13];
    if (g.BytesPerSector == 0 || Boot[13] < 1 || Boot[13] > 128) return e;
    g.ClusterAlignment = 0;
  } else if (TagAt(Boot, 3, "EXFAT   ")) {
    g.FileSystemKind = fkExFAT;
    g.BytesPerSector = 1u << (Boot[108] % 32);
    g.SectorsPerCluster = 1u << (Boot[109] % 32);
    if (g.SectorsPerCluster > 256) return e;
    e.FirstDataSector = GetLE32(&Boot[88]);
    g.ClusterAlignment = e.FirstDataSector >= SourceLength / g.BytesPerSector
                             ? -1
                             : static_cast<std::int32_t>(e.FirstDataSector % g.SectorsPerCluster);
  } else {
    return e;
  }
  e.Recognised = true;
  return e;
}

}  // namespace

FUZZ_MAX_INPUT(4096);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size > FuzzMaxInput()) return 0;
  fuzz::TBytes boot(Data, Data + Size);
  if (boot.size() < 512 && !(Size > 0 && (Data[0] & 1))) boot.resize(512, 0);
  const std::string path = fuzz::Scratch().Path + "/boot.img";
  fuzz::WriteBytes(path, boot.data(), boot.size());
  if (boot.size() >= 512) std::filesystem::resize_file(path, SourceBytes);
  const auto sourceLength = static_cast<std::int64_t>(std::filesystem::file_size(path));
  const THandle h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                INVALID_HANDLE_VALUE);
  FUZZ_CHECK(h != INVALID_HANDLE_VALUE);

  // Only the open sets the last sector, and only the scan settings the geometry in force.
  DetectedGeometry = TVolumeGeometry{};
  DetectedGeometry.LastSector = 12345;
  Geometry = TVolumeGeometry{2048, 777, 16, 3, fkNTFS};
  const bool recognised = DetectFileSystem(h, sourceLength);
  CloseHandle(h);
  FUZZ_CHECK(DetectedGeometry.LastSector == 12345);
  FUZZ_CHECK(Geometry.BytesPerSector == 2048 && Geometry.LastSector == 777 && Geometry.SectorsPerCluster == 16 &&
             Geometry.ClusterAlignment == 3 && Geometry.FileSystemKind == fkNTFS);

  const TExpected e = Expected(boot, sourceLength);
  FUZZ_CHECK(recognised == e.Recognised);
  if (!recognised) return 0;
  const TVolumeGeometry& g = DetectedGeometry;
  FUZZ_CHECK(g.FileSystemKind == e.Geometry.FileSystemKind);
  FUZZ_CHECK(g.BytesPerSector == e.Geometry.BytesPerSector);
  FUZZ_CHECK(g.SectorsPerCluster == e.Geometry.SectorsPerCluster);
  FUZZ_CHECK(g.ClusterAlignment == e.Geometry.ClusterAlignment);
  return 0;
}
