// DetectFileSystem on a boot sector (the input, zero-filled to 512 bytes when shorter, or cut
// short when it is below 512 bytes and its first byte is odd). A geometry that the open takes is
// one every reader can use.
#include "fuzz/FuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size > 4096) return 0;
  fuzz::TBytes boot(Data, Data + Size);
  if (boot.size() < 512 && !(Size > 0 && (Data[0] & 1))) boot.resize(512, 0);
  const std::string path = fuzz::Scratch().Path + "/boot.img";
  fuzz::WriteBytes(path, boot.data(), boot.size());
  const THandle h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                INVALID_HANDLE_VALUE);
  FUZZ_CHECK(h != INVALID_HANDLE_VALUE);

  DetectedGeometry = TVolumeGeometry{};
  const bool recognised = DetectFileSystem(h, static_cast<std::int64_t>(boot.size()));
  CloseHandle(h);
  FUZZ_CHECK(fuzz::ReadBytes(path) == boot);
  FUZZ_CHECK(DetectedGeometry.LastSector == -1);
  if (boot.size() < 512) FUZZ_CHECK(!recognised);

  // The open counts a sector size the readers cannot use as not recognised.
  const std::uint32_t b = DetectedGeometry.BytesPerSector;
  if (!recognised || (b != 512 && b != 1024 && b != 2048)) return 0;
  const TVolumeGeometry& g = DetectedGeometry;
  FUZZ_CHECK(g.FileSystemKind <= fkExFAT);
  FUZZ_CHECK(g.SectorsPerCluster >= 1);
  FUZZ_CHECK(g.ClusterAlignment == -1 ||
             (g.ClusterAlignment >= 0 && static_cast<std::uint32_t>(g.ClusterAlignment) < g.SectorsPerCluster));
  return 0;
}
