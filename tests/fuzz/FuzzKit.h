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

// libFuzzer's -max_len, added to its command line unless given there.
inline int AddMaxLen(int* Argc, char*** Argv, std::size_t Bytes) {
  for (int i = 1; i < *Argc; ++i)
    if (std::strncmp((*Argv)[i], "-max_len=", 9) == 0) return 0;
  static std::string flag;
  static std::vector<char*> args;
  flag = "-max_len=" + std::to_string(Bytes);
  args.assign(*Argv, *Argv + *Argc);
  args.push_back(flag.data());
  args.push_back(nullptr);
  *Argv = args.data();
  ++*Argc;
  return 0;
}

}  // namespace fuzz

// Every target names, once, the longest input it takes, and takes nothing longer. libFuzzer is
// told it, so that inputs may grow up to it (they stay at the largest seed's length otherwise);
// the replay refuses a seed or regression past it, which would check nothing.
#define FUZZ_MAX_INPUT(Bytes)                                                                   \
  extern "C" std::size_t FuzzMaxInput() { return Bytes; }                                       \
  extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) {                                \
    return ::fuzz::AddMaxLen(Argc, Argv, Bytes);                                                \
  }                                                                                             \
  static_assert((Bytes) > 0)

namespace fuzz {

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

// Whether the replay runs a file whose name begins with Prefix: the seeds and regressions say so
// by their names what a sound run gives for them ("valid-": a whole, valid file). Never while
// fuzzing.
inline bool Expects(const char* Prefix) {
  const std::string name = std::filesystem::path(CurrentInput()).filename().string();
  return name.rfind(Prefix, 0) == 0;
}

// Image as the source, opened read-only with the given geometry and the whole image as the
// range; closed at the end.
class TSource {
 public:
  TSource(const TBytes& Image, std::uint32_t SectorBytes, std::uint32_t SectorsPerCluster, std::int32_t Alignment) {
    const std::string path = Scratch().Path + "/source.img";
    WriteBytes(path, Image.data(), Image.size());
    SourceHandle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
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
    SourceName = path;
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
  }
  TSource(const TSource&) = delete;
  TSource& operator=(const TSource&) = delete;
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

// The last sector that the cluster completion marks when it starts at sector From, or From - 1
// when From begins a cluster (or lies before the first whole one).
inline std::int64_t CompletionLast(std::int64_t From, std::int64_t SectorsPerCluster, std::int64_t Phase) {
  std::int64_t s = From;
  while ((s - Phase) % SectorsPerCluster > 0) ++s;
  return s - 1;
}

// A carver as a target calls it: Folder (with its separator) in save mode, empty in claim-only
// mode.
using TCarveCall = void (*)(const std::string& Folder, std::int64_t Offset);
// A walker: claim-only, always.
using TWalkCall = void (*)(std::int64_t Offset);

// The first two input bytes: how the source around the file is laid out. Bit 4 of the first is
// not used (every input runs in both modes).
struct TCarveFlags {
  TCarveFlags(std::uint8_t F, std::uint8_t G)
      : SectorBytes(F & 1 ? 2048 : 512),
        SectorsPerCluster(1u << ((F >> 1) & 3)),
        Taken(F & 8),
        RangeEndInside(F & 32),
        Start(1 + (F >> 6)),
        Phase(G % SectorsPerCluster) {}
  std::uint32_t SectorBytes;
  std::uint32_t SectorsPerCluster;
  bool Taken;           // a sector inside the file belongs to another file
  bool RangeEndInside;  // the range ends inside the file
  std::int64_t Start;   // the file's first sector; sector 0 belongs to another file
  std::uint32_t Phase;  // the cluster phase, as a known cluster alignment gives it
};

// Free sectors the source holds after the file, so that a walk may run on past it.
constexpr std::int64_t SlackSectors = 8;
// Files above this are not worth an execution: every rule they reach, a smaller one reaches.
constexpr std::size_t MaxFileBytes = 1 << 20;
// A carve or walk target's longest input: the two flag bytes and the file.
constexpr std::size_t MaxCarveInput = 2 + MaxFileBytes;

// One input of a carve target: the file placed on its source from the start sector on, around
// the taken sector.
class TCarveInput {
 public:
  TCarveInput(const std::uint8_t* Data, std::size_t Size)
      : F(Data[0], Data[1]), File(Data + 2, Data + Size), SectorBytes(F.SectorBytes) {
    FileSectors = (static_cast<std::int64_t>(File.size()) + SectorBytes - 1) / SectorBytes;
    Taken = F.Taken ? F.Start + 1 + (FileSectors - 1) / 2 : -1;
    const std::int64_t sectors = F.Start + FileSectors + (F.Taken ? 1 : 0) + SlackSectors;
    Image.assign(static_cast<std::size_t>(sectors * SectorBytes), 0);
    std::memset(Image.data(), 0xA5, static_cast<std::size_t>(SectorBytes));  // the other file before the start
    if (F.Taken) std::memset(Image.data() + Taken * SectorBytes, 0x5A, static_cast<std::size_t>(SectorBytes));
    for (std::int64_t i = 0, s = F.Start; i < FileSectors; ++i, ++s) {
      if (s == Taken) ++s;
      const std::size_t at = static_cast<std::size_t>(i * SectorBytes);
      std::memcpy(Image.data() + s * SectorBytes, File.data() + at,
                  std::min<std::size_t>(static_cast<std::size_t>(SectorBytes), File.size() - at));
      LastFileSector = s;
    }
  }

  // One carve in the mode Folder gives, on a fresh map: its new claims, ascending. Claims lie
  // from the start sector to the range end's cluster completion, and earlier marks stay.
  template <typename TCall>
  std::vector<std::int64_t> Carve(TCall Call, const std::string& Folder) const {
    RangeEnd = F.RangeEndInside ? F.Start + (FileSectors - 1) / 2 : Geometry.LastSector;
    TypeSelection = AllKinds;
    RunState = rsRun;
    SavedCount = 0;
    ClusterPhase = F.Phase;
    const TMap map;
    MarkSector(0);
    if (F.Taken) MarkSector(Taken);
    const std::vector<bool> before = TMap::Bits();
    Call(Folder, F.Start * SectorBytes);
    const std::vector<bool> after = TMap::Bits();
    const std::int64_t last = CompletionLast(RangeEnd + 1, F.SectorsPerCluster, F.Phase);
    std::vector<std::int64_t> claimed;
    for (std::size_t s = 0; s < after.size(); ++s) {
      if (before[s]) FUZZ_CHECK(after[s]);
      if (after[s] && !before[s]) {
        const auto sector = static_cast<std::int64_t>(s);
        FUZZ_CHECK(sector >= F.Start && sector <= last);
        claimed.push_back(sector);
      }
    }
    return claimed;
  }

  // A file of Sectors sectors claimed first: past them only its cluster completion is claimed,
  // which starts at the next sector that no other file held (after a tail release) or right
  // after the file.
  void CheckClaimsEndWithFile(const std::vector<std::int64_t>& Claimed, std::size_t Sectors) const {
    FUZZ_CHECK(Sectors > 0 && Claimed.size() >= Sectors);
    std::int64_t next = Claimed[Sectors - 1] + 1;
    while (next == Taken) ++next;
    const std::int64_t last = CompletionLast(next, F.SectorsPerCluster, F.Phase);
    for (std::size_t i = Sectors; i < Claimed.size(); ++i) FUZZ_CHECK(Claimed[i] <= last);
  }

  const TCarveFlags F;
  const TBytes File;
  const std::int64_t SectorBytes;
  std::int64_t FileSectors = 0;
  std::int64_t Taken = -1;        // the other file's sector inside this one, or -1
  std::int64_t LastFileSector = 0;
  TBytes Image;
};

// Bytes 0 and 1 are the flags, the rest the file. The carver runs in save mode and in
// claim-only mode on the same source; both claim the same sectors, wherever the range ends.
// The saved file is the claimed sectors' bytes, in claim order, and nothing past it is claimed
// but its cluster completion. A valid file within the range is saved whole.
inline int FuzzCarve(const std::uint8_t* Data, std::size_t Size, TCarveCall Call) {
  if (Size < 3 || Size > MaxCarveInput) return 0;
  const TCarveInput in(Data, Size);
  const TSource source(in.Image, in.F.SectorBytes, in.F.SectorsPerCluster, static_cast<std::int32_t>(in.F.Phase));
  const bool whole = Expects("valid-") && !in.F.RangeEndInside;
  const std::size_t sb = static_cast<std::size_t>(in.SectorBytes);

  const std::vector<std::int64_t> claims = in.Carve(Call, std::string());
  FUZZ_CHECK(Scratch().Outputs().empty() && SavedCount == 0);

  const std::vector<std::int64_t> saveClaims = in.Carve(Call, Scratch().Out);
  FUZZ_CHECK(saveClaims == claims);
  const std::vector<std::string> outputs = Scratch().Outputs();
  FUZZ_CHECK(outputs.size() <= 1);
  FUZZ_CHECK(outputs.size() == SavedCount);
  if (whole) FUZZ_CHECK(outputs.size() == 1);
  if (!outputs.empty()) {
    const TBytes saved = ReadBytes(outputs[0]);
    FUZZ_CHECK(!saved.empty());
    const std::size_t savedSectors = (saved.size() + sb - 1) / sb;
    in.CheckClaimsEndWithFile(saveClaims, savedSectors);
    for (std::size_t at = 0; at < saved.size(); at += sb) {
      const std::size_t n = std::min(sb, saved.size() - at);
      const std::uint8_t* from = in.Image.data() + saveClaims[at / sb] * in.SectorBytes;
      FUZZ_CHECK(std::memcmp(saved.data() + at, from, n) == 0);
    }
    if (whole) FUZZ_CHECK(saved == in.File);
  }
  Scratch().ClearOutputs();
  return 0;
}

// A walker's input, laid out as a carver's; a valid file within the range is claimed whole.
inline int FuzzWalk(const std::uint8_t* Data, std::size_t Size, TWalkCall Walk) {
  if (Size < 3 || Size > MaxCarveInput) return 0;
  const TCarveInput in(Data, Size);
  const TSource source(in.Image, in.F.SectorBytes, in.F.SectorsPerCluster, static_cast<std::int32_t>(in.F.Phase));
  const std::vector<std::int64_t> claims = in.Carve([Walk](const std::string&, std::int64_t Offset) { Walk(Offset); },
                                                    std::string());
  if (Expects("valid-") && !in.F.RangeEndInside) {
    const auto sectors = static_cast<std::size_t>(in.FileSectors);
    FUZZ_CHECK(claims.size() >= sectors && claims[sectors - 1] == in.LastFileSector);
    in.CheckClaimsEndWithFile(claims, sectors);
  }
  FUZZ_CHECK(Scratch().Outputs().empty());
  return 0;
}

}  // namespace fuzz
