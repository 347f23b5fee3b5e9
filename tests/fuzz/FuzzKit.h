// Shared setup of the fuzz targets: the check that ends a run, a scratch folder, a source image
// opened read-only, and the carve harness that every carver and walker target goes through.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "engine/CarveSupport.h"
#include "engine/GlbDef.h"
#include "engine/RunFlags.h"
#include "engine/ScanSettings.h"
#include "platform/Application.h"
#include "platform/Drives.h"
#include "platform/Files.h"
#include "source/SourceReader.h"

namespace fuzz {

using TBytes = std::vector<std::uint8_t>;

// Every kind the recovery offers, as the check boxes give them.
constexpr std::uint32_t AllKinds = tsAVI | tsDAT | tsASF | tsMP4 | ts3GP | tsMOV | tsWMV | tsWAV | tsVOB | tsMPG |
                                   tsMTS | tsTS;

// The replay names the file it runs, so that a failed check says which input it was.
inline std::string& CurrentInput() {
  static std::string name;
  return name;
}

[[noreturn]] inline void Fail(const char* What, const char* File, int Line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", File, Line, What);
  if (!CurrentInput().empty()) std::fprintf(stderr, "input: %s\n", CurrentInput().c_str());
  std::abort();
}

#define FUZZ_CHECK(Cond) ((Cond) ? void(0) : ::fuzz::Fail(#Cond, __FILE__, __LINE__))

inline TBytes ReadBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& Path, const std::uint8_t* Data, std::size_t Size) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  FUZZ_CHECK(out.good());
}

// One folder under $TMPDIR (or /tmp) for the whole process, with an empty "out" folder for the
// files a carve saves. Boxes are answered without a window: Ignore where offered, else OK.
class TScratch {
 public:
  TScratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    Path = pattern;
    Out = Path + "/out/";
    std::filesystem::create_directory(Out);
    SetModalResponder([](const TModalRequest& R) {
      return TModalAnswer{R.Buttons == MB_ABORTRETRYIGNORE ? IDIGNORE : IDOK, {}};
    });
  }
  ~TScratch() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  // The files in the output folder.
  std::vector<std::string> Outputs() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(Out)) files.push_back(e.path().string());
    return files;
  }
  void ClearOutputs() const {
    for (const std::string& f : Outputs()) std::filesystem::remove(f);
  }

  std::string Path;
  std::string Out;  // with its separator, as the carvers take a folder
};

inline const TScratch& Scratch() {
  static const TScratch scratch;
  return scratch;
}

// Image as the source, opened read-only with the given geometry and the whole image as the
// range; closed at the end, when the file must still hold Image.
class TSource {
 public:
  TSource(const TBytes& Image, std::uint32_t SectorBytes, std::uint32_t SectorsPerCluster, std::int32_t Alignment)
      : FPath(Scratch().Path + "/source.img"), FImage(Image) {
    WriteBytes(FPath, Image.data(), Image.size());
    SourceHandle = CreateFileA(FPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               INVALID_HANDLE_VALUE);
    FUZZ_CHECK(SourceHandle != INVALID_HANDLE_VALUE);
    EmptyReadWindow();
    Geometry = TVolumeGeometry{};
    Geometry.BytesPerSector = SectorBytes;
    Geometry.LastSector = static_cast<std::int64_t>(Image.size() / SectorBytes) - 1;
    Geometry.SectorsPerCluster = SectorsPerCluster;
    Geometry.ClusterAlignment = Alignment;
    DetectedGeometry = Geometry;
    SourceDrive = ImageSourceDrive;
    SourceName = FPath;
    RangeStart = 0;
    RangeEnd = Geometry.LastSector;
    RunState = rsRun;
    SavedCount = 0;
    ClusterPhase = 0;
  }
  ~TSource() {
    CloseHandle(SourceHandle);
    SourceHandle = INVALID_HANDLE_VALUE;
    SourceDrive = 0;
    EmptyReadWindow();
    FUZZ_CHECK(ReadBytes(FPath) == FImage);
  }
  TSource(const TSource&) = delete;
  TSource& operator=(const TSource&) = delete;

 private:
  std::string FPath;
  TBytes FImage;
};

// The used-sector map for one carve.
struct TMap {
  TMap() { FUZZ_CHECK(AllocateUsedSectorMap(Geometry.LastSector)); }
  ~TMap() { ReleaseUsedSectorMap(); }
  TMap(const TMap&) = delete;
  TMap& operator=(const TMap&) = delete;
  static std::vector<bool> Bits() {
    std::vector<bool> bits(static_cast<std::size_t>(UsedSectorMapLast + 1));
    for (std::int64_t s = 0; s <= UsedSectorMapLast; ++s) bits[static_cast<std::size_t>(s)] = SectorMarked(s) != 0;
    return bits;
  }
};

// A carver or walker as a target calls it: Folder (with its separator) in save mode, empty in
// claim-only mode. Walkers ignore it.
using TCarveCall = void (*)(const std::string& Folder, std::int64_t Offset);

// The first input byte: how the source around the file is laid out.
struct TCarveFlags {
  explicit TCarveFlags(std::uint8_t F)
      : SectorBytes(F & 1 ? 2048 : 512),
        SectorsPerCluster(1u << ((F >> 1) & 3)),
        Taken(F & 8),
        Save(F & 16),
        RangeEndInside(F & 32),
        Start(1 + (F >> 6)) {}
  std::uint32_t SectorBytes;
  std::uint32_t SectorsPerCluster;
  bool Taken;           // a sector inside the file belongs to another file
  bool Save;            // save mode, else claim-only
  bool RangeEndInside;  // the range ends inside the file
  std::int64_t Start;   // the file's first sector; sector 0 belongs to another file
};

// Free sectors the source holds after the file, so that a walk may run on past it.
constexpr std::int64_t SlackSectors = 8;
// Inputs above this are not worth an execution: every rule they reach, a smaller one reaches.
constexpr std::size_t MaxFileBytes = 1 << 20;

// Byte 0 is the flags, the rest the file. The file is placed from the start sector on, around the
// taken sector; then the routine runs once and its claims and output are checked.
inline int FuzzCarve(const std::uint8_t* Data, std::size_t Size, TCarveCall Call) {
  if (Size < 2 || Size - 1 > MaxFileBytes) return 0;
  const TCarveFlags f(Data[0]);
  const std::uint8_t* file = Data + 1;
  const std::size_t fileBytes = Size - 1;
  const std::int64_t sb = f.SectorBytes;
  const std::int64_t fileSectors = (static_cast<std::int64_t>(fileBytes) + sb - 1) / sb;
  const std::int64_t taken = f.Taken ? f.Start + 1 + (fileSectors - 1) / 2 : -1;

  const std::int64_t sectors = f.Start + fileSectors + (f.Taken ? 1 : 0) + SlackSectors;
  TBytes image(static_cast<std::size_t>(sectors * sb), 0);
  std::memset(image.data(), 0xA5, static_cast<std::size_t>(sb));  // the other file before the start
  if (f.Taken) std::memset(image.data() + taken * sb, 0x5A, static_cast<std::size_t>(sb));
  for (std::int64_t i = 0, s = f.Start; i < fileSectors; ++i, ++s) {
    if (s == taken) ++s;
    const std::size_t at = static_cast<std::size_t>(i * sb);
    std::memcpy(image.data() + s * sb, file + at, std::min<std::size_t>(static_cast<std::size_t>(sb), fileBytes - at));
  }

  {
    const TSource source(image, f.SectorBytes, f.SectorsPerCluster, -1);
    if (f.RangeEndInside) RangeEnd = f.Start + (fileSectors - 1) / 2;
    TypeSelection = AllKinds;
    const TMap map;
    MarkSector(0);
    if (f.Taken) MarkSector(taken);
    const std::vector<bool> before = TMap::Bits();

    Call(f.Save ? Scratch().Out : std::string(), f.Start * sb);

    // Claims lie from the start sector to the range end; the cluster completion after a valid
    // end may add the rest of the range end's cluster. Earlier marks stay.
    const std::vector<bool> after = TMap::Bits();
    const std::int64_t spc = f.SectorsPerCluster;
    const std::int64_t completionEnd = (RangeEnd / spc + 1) * spc - 1;
    std::vector<std::int64_t> claimed;
    for (std::int64_t s = 0; s < sectors; ++s) {
      const auto i = static_cast<std::size_t>(s);
      if (before[i]) FUZZ_CHECK(after[i]);
      if (after[i] && !before[i]) {
        FUZZ_CHECK(s >= f.Start && s <= completionEnd);
        claimed.push_back(s);
      }
    }

    const std::vector<std::string> outputs = Scratch().Outputs();
    FUZZ_CHECK(outputs.size() <= 1);
    FUZZ_CHECK(f.Save || outputs.empty());
    FUZZ_CHECK(outputs.size() == SavedCount);
    if (!outputs.empty()) {
      // The saved file is the newly claimed sectors, in claim order, up to its length.
      const TBytes saved = ReadBytes(outputs[0]);
      FUZZ_CHECK(!saved.empty());
      FUZZ_CHECK(saved.size() <= claimed.size() * static_cast<std::size_t>(sb));
      for (std::size_t at = 0; at < saved.size(); at += static_cast<std::size_t>(sb)) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(sb), saved.size() - at);
        const std::uint8_t* from = image.data() + claimed[at / static_cast<std::size_t>(sb)] * sb;
        FUZZ_CHECK(std::memcmp(saved.data() + at, from, n) == 0);
      }
    }
  }
  Scratch().ClearOutputs();
  return 0;
}

}  // namespace fuzz
