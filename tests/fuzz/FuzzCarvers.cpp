// libFuzzer entry point: arbitrary bytes as a whole source image, recovered by the run with every
// kind checked, so each carver and walker in the dispatch table meets hostile bytes. The first
// byte chooses the cluster size and whether the alignment is known.
#include "engine/GlbDef.h"
#include "engine/RecoveryRun.h"
#include "engine/ScanSettings.h"
#include "platform/Application.h"
#include "platform/Drives.h"
#include "platform/Files.h"
#include "source/SourceReader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The view that RunRecovery is given: it supplies the output folder and the sector range as text,
// from sector 0 to End, and ignores the window calls.
struct TFuzzMain : TMainView {
  std::string Folder, End;
  std::string OutputFolderText() override { return Folder; }
  void FocusOutputFolder() override {}
  std::string RangeStartText() override { return "0"; }
  std::string RangeEndText() override { return End; }
  void ApplyClusterSize() override {}
  void HideMain() override {}
  void ShowMain() override {}
  void SetStatusText(int, const std::string&) override {}
};

// The static's initializer runs once per process, so the folders and the box responder are set up
// by the first call and shared by all later inputs.
const std::string& Dir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/qm-fuzz-carvers-XXXXXX";
    const std::string d = mkdtemp(pattern) ? pattern : "/tmp";
    std::filesystem::create_directory(d + "/out");
    // Each box is answered at once with Ignore, so a run does not wait for a user.
    SetModalResponder([](const TModalRequest&) { return TModalAnswer{IDIGNORE, {}}; });
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  // The settings come from Data[0], so an empty input has to be turned away first.
  if (Size == 0 || Size > (1u << 20)) return 0;
  const std::string image = Dir() + "/source.img", out = Dir() + "/out";
  // Rounded up to whole sectors: 513 bytes give 2, and ftruncate below fills the rest of the
  // second with zeros.
  const std::size_t sectors = (Size + 511) / 512;
  {
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    if (write(fd, Data, Size) != static_cast<ssize_t>(Size) || ftruncate(fd, static_cast<off_t>(sectors * 512)) != 0)
      std::abort();
    close(fd);
  }
  SourceHandle = CreateFileA(image, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             INVALID_HANDLE_VALUE);
  if (SourceHandle == INVALID_HANDLE_VALUE) std::abort();
  // Bytes read from the previous input's image must not be served for this one.
  EmptyReadWindow();
  Geometry = TVolumeGeometry{};
  Geometry.LastSector = static_cast<std::int64_t>(sectors) - 1;
  // Bits 0-1 give clusters of 1, 2, 4 or 8 sectors; bit 2 says whether the alignment is known. For
  // 0x2E that is 4 sectors and alignment 5 % 4 = 1; the remainder keeps it below the cluster size.
  Geometry.SectorsPerCluster = 1u << (Data[0] & 3);
  Geometry.ClusterAlignment = Data[0] & 4 ? static_cast<std::int32_t>((Data[0] >> 3) % Geometry.SectorsPerCluster) : -1;
  SourceDrive = ImageSourceDrive;
  TypeSelection = 0x1FFE0;
  TFuzzMain main;
  main.Folder = out;
  main.End = std::to_string(Geometry.LastSector);
  RunRecovery(main);
  CloseHandle(SourceHandle);
  SourceHandle = INVALID_HANDLE_VALUE;
  // The run leaves nothing behind, and the source is as it was.
  if (UsedSectorMap || FoundCount != 0) std::abort();
  const int fd = open(image.c_str(), O_RDONLY);
  std::string back(Size, '\0');
  // Only the input's own bytes are compared, not the zero padding.
  if (fd < 0 || read(fd, back.data(), Size) != static_cast<ssize_t>(Size) || std::memcmp(back.data(), Data, Size) != 0)
    std::abort();
  close(fd);
  std::error_code ec;
  // Saved files are removed so that they don't pile up from input to input.
  for (const auto& e : std::filesystem::directory_iterator(out, ec)) std::filesystem::remove(e.path(), ec);
  return 0;
}
