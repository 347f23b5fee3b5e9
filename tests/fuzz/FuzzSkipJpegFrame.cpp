// SkipJpeg over the JPEGs inside an ISO media file, as the scan meets a clip's frames: the file's
// start is found (as a QuickTime start), every later sector of the file is classified as the scan
// classifies it, and every JPEG found there is walked in turn. So the test whether a JPEG is a
// frame of the file read in place walks the input's boxes and its moov's sample tables.
#include "fuzz/FuzzKit.h"

#include "engine/Carvers.h"
#include "engine/Classifier.h"

#include <vector>

FUZZ_MAX_INPUT(fuzz::MaxCarveInput);

namespace {

// The found list for one input; empty again at the end.
struct TFound {
  TFound() { ClearFoundList(); }
  ~TFound() { ClearFoundList(); }
  TFound(const TFound&) = delete;
  TFound& operator=(const TFound&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 3 || Size > fuzz::MaxCarveInput) return 0;
  const fuzz::TCarveInput in(Data, Size);
  const fuzz::TSource source(in.Image, in.F.SectorBytes, in.F.SectorsPerCluster, static_cast<std::int32_t>(in.F.Phase));
  const TFound found;
  AddFound(in.F.Start, skMOV);
  std::vector<std::int64_t> jpegs;
  for (std::int64_t s = in.F.Start + 1; s <= in.LastFileSector; ++s) {
    const TSectorKind kind =
        IdentifySector(in.Image.data() + s * in.SectorBytes, static_cast<std::size_t>(in.SectorBytes));
    if (kind == skNone) continue;
    AddFound(s, kind);
    if (kind == skJPEGApp || kind == skJPEGOther) jpegs.push_back(s);
  }
  if (jpegs.empty()) return 0;
  const std::vector<std::int64_t> claims = in.Carve(
      [&](const std::string&, std::int64_t) {
        for (const std::int64_t s : jpegs) SkipJpeg(s * in.SectorBytes);
      },
      std::string());
  // A sound clip on a source that holds it whole, in place: every JPEG in it is a frame, left to
  // the clip's carve.
  if (fuzz::Expects("valid-") && !in.F.Taken && !in.F.RangeEndInside) FUZZ_CHECK(claims.empty());
  FUZZ_CHECK(fuzz::Scratch().Outputs().empty());
  return 0;
}
