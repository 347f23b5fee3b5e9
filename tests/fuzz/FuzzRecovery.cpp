// A whole recovery run over a small image with every kind checked, seen through the engine's
// view seams (no window). Byte 0 chooses the geometry, the rest is the image. The run takes its
// input and ends with its end message and no other box; it saves as many files as it counts, and
// each saved file is the image's bytes of claimed sectors, in ascending order from the sector its
// name gives.
#include "fuzz/FuzzKit.h"

#include "engine/RecoveryRun.h"
#include "engine/RunUi.h"
#include "source/FaceUnit.h"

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

// A progress dialog that keeps the used-sector map as it stands when the dialog closes: the
// carving dialog closes before the run gives the map up.
struct TQuietProgress : TProgressView {
  std::vector<bool> Marked;
  void SetFontName(const std::string&) override {}
  void SetCaption(const std::string&) override {}
  void SetLabel(int, const std::string&) override {}
  std::string GetLabel(int) const override { return {}; }
  void SetLabelLeftJustified(int) override {}
  void SetButtonCaption(int, const std::string&) override {}
  void Show() override {}
  void Close() override {
    if (UsedSectorMap) Marked = fuzz::TMap::Bits();
  }
};

// The start sector of a saved file: its name is the start's offset in 512-byte units, in letters.
std::int64_t NamedSector(const std::string& Path, std::uint32_t SectorBytes) {
  const std::string name = std::filesystem::path(Path).stem().string();
  FUZZ_CHECK(name.size() == 8);
  std::int64_t units = 0;
  for (const char c : name) {
    FUZZ_CHECK(c >= 'A' && c <= 'Z');
    units = units * 26 + (c - 'A');
  }
  return units * 512 / SectorBytes;
}

// The saved file, sector by sector, is the image at marked sectors, the first at Start and each
// later one past the one before.
void CheckSavedFromClaims(const fuzz::TBytes& Saved, const fuzz::TBytes& Image, const std::vector<bool>& Marked,
                          std::int64_t Start, std::size_t SectorBytes) {
  FUZZ_CHECK(!Saved.empty());
  const std::size_t sectors = std::min(Marked.size(), Image.size() / SectorBytes);
  std::size_t s = static_cast<std::size_t>(Start);
  for (std::size_t at = 0; at < Saved.size(); at += SectorBytes, ++s) {
    const std::size_t n = std::min(SectorBytes, Saved.size() - at);
    const auto same = [&](std::size_t Sector) {
      return Marked[Sector] && std::memcmp(Saved.data() + at, Image.data() + Sector * SectorBytes, n) == 0;
    };
    if (at == 0) {
      FUZZ_CHECK(s < sectors && same(s));
      continue;
    }
    while (s < sectors && !same(s)) ++s;
    FUZZ_CHECK(s < sectors);
  }
}

}  // namespace

// The geometry byte and an image of up to 1 MiB.
FUZZ_MAX_INPUT(1 + (1 << 20));

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2 || Size > FuzzMaxInput()) return 0;
  static const bool texts = FaceUnitInitialize();
  FUZZ_CHECK(texts);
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
    TQuietProgress form2, form3;
    SetProgressViews(&form2, &form3);
    std::vector<TModalRequest> boxes;
    const TModalResponder before = SetModalResponder([&boxes](const TModalRequest& R) {
      boxes.push_back(R);
      return TModalAnswer{R.Buttons == MB_ABORTRETRYIGNORE ? IDIGNORE : IDOK, {}};
    });
    RunRecovery(main);
    SetModalResponder(before);
    SetProgressViews(nullptr, nullptr);

    FUZZ_CHECK(boxes.size() == 1);
    FUZZ_CHECK(boxes[0].Caption == LangText(29) && boxes[0].Text == LangText(27) + std::to_string(SavedCount));
    FUZZ_CHECK(!UsedSectorMap && FoundCount == 0);
    const std::vector<std::string> outputs = fuzz::Scratch().Outputs();
    FUZZ_CHECK(outputs.size() == SavedCount);
    FUZZ_CHECK(outputs.empty() || !form2.Marked.empty());
    for (const std::string& out : outputs)
      CheckSavedFromClaims(fuzz::ReadBytes(out), image, form2.Marked, NamedSector(out, sectorBytes), sectorBytes);
  }
  fuzz::Scratch().ClearOutputs();
  return 0;
}
