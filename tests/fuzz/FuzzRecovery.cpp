// A whole recovery run over a small image with every kind checked, seen through the engine's
// view seam (no window). Byte 0 chooses the geometry, the rest is the image. The run saves as
// many files as it counts, none of them empty, and leaves the source as it was.
#include "fuzz/FuzzKit.h"

#include "engine/RecoveryRun.h"

namespace {

struct TQuietMain : TMainView {
  std::string End;
  std::string OutputFolderText() override { return fuzz::Scratch().Out; }
  void FocusOutputFolder() override {}
  std::string RangeStartText() override { return "0"; }
  std::string RangeEndText() override { return End; }
  void ApplyClusterSize() override {}
  void HideMain() override {}
  void ShowMain() override {}
  void SetStatusText(int, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2 || Size - 1 > (1u << 20)) return 0;
  const std::uint8_t f = Data[0];
  const std::uint32_t sectorBytes = f & 64 ? 2048 : 512;
  const std::uint32_t spc = 1u << (f & 3);
  const std::int32_t alignment = f & 4 ? static_cast<std::int32_t>(((f >> 3) & 7) % spc) : -1;
  fuzz::TBytes image(Data + 1, Data + Size);
  image.resize((image.size() + sectorBytes - 1) / sectorBytes * sectorBytes, 0);
  {
    const fuzz::TSource source(image, sectorBytes, spc, alignment);
    TypeSelection = fuzz::AllKinds;
    TQuietMain main;
    main.End = std::to_string(Geometry.LastSector);
    RunRecovery(main);
    FUZZ_CHECK(!UsedSectorMap && FoundCount == 0);
    const std::vector<std::string> outputs = fuzz::Scratch().Outputs();
    FUZZ_CHECK(outputs.size() == SavedCount);
    for (const std::string& f : outputs) FUZZ_CHECK(std::filesystem::file_size(f) > 0);
  }
  fuzz::Scratch().ClearOutputs();
  return 0;
}
