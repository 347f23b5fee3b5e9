#include "engine/CarveSupport.h"

#include <algorithm>
#include <cstring>

#include "engine/GlbDef.h"
#include "engine/RunFlags.h"
#include "engine/RunUi.h"
#include "platform/Application.h"
#include "source/FaceUnit.h"
#include "source/NTFStream.h"
#include "source/SEShare.h"
#include "source/SourceReader.h"

namespace {

constexpr std::int64_t MemoryGrowth = 1048576;
constexpr std::int64_t WindowSectors = 60;
constexpr std::int64_t ProgressSectors = 200;
// Output is written in runs of this size: appended sectors are gathered into one, a saved stream
// is cut into them. Longer runs cost more than they save: each makes the kernel find fresh pages
// for the file at once. Measured with every file flushed before it counts (4 GiB of AVI and WAV
// files): 64 KiB runs beat 16 KiB, 28 KiB and 1 MiB ones.
constexpr std::size_t WriteRun = 65536;
// Free names tried after an output's own: name_1 to name_N.
constexpr std::uint32_t FreeNameTries = 1000000;

// An output's bytes are sent on to its storage while the carve goes on, each MiB as soon as the
// write of Count bytes at At fills it, so that the flush before the file counts waits only for its
// last MiB. Measured, it cuts what the flushes cost to about a third; per run, or per 2 or 4 MiB,
// it saves less.
constexpr std::int64_t WriteBackUnit = 1048576;
void WriteBehind(THandle File, std::int64_t At, std::int64_t Count) {
  const std::int64_t from = At / WriteBackUnit * WriteBackUnit;
  const std::int64_t upto = (At + Count) / WriteBackUnit * WriteBackUnit;
  if (upto > from) StartWriteBack(File, from, upto - from);
}

}  // namespace

void MarkSector(std::int64_t Sector) {
  if (!UsedSectorMap || Sector < 0 || Sector > UsedSectorMapLast) return;
  UsedSectorMap[Sector >> 5] |= 1u << (Sector & 31);
}

void UnmarkSector(std::int64_t Sector) {
  if (!UsedSectorMap || Sector < 0 || Sector > UsedSectorMapLast) return;
  UsedSectorMap[Sector >> 5] &= ~(1u << (Sector & 31));
}

std::uint32_t SectorMarked(std::int64_t Sector) {
  if (!UsedSectorMap || Sector < 0 || Sector > UsedSectorMapLast) return 1;
  return UsedSectorMap[Sector >> 5] & (1u << (Sector & 31));
}

void SectorLetters(int Count, std::string& Text, std::int64_t Value) {
  static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  Text.assign(static_cast<std::size_t>(std::max(Count, 0)), 'A');
  for (int i = Count - 1; i >= 0; --i) {
    Text[static_cast<std::size_t>(i)] = Letters[Value % 26];
    Value /= 26;
  }
}

namespace {

// The question after an output that could not be created or written: true for Retry. Abort stops
// the run before its next entry; Abort and Ignore give the file up.
bool RetryFailedSave(const std::wstring& FileName) {
  const int answer =
      Application->MessageBox(LangText(28) + WideToUtf8(FileName), LangText(61), MB_ABORTRETRYIGNORE);
  if (answer == IDABORT) RunState = rsStop;
  return answer == IDRETRY;
}

}  // namespace

std::unique_ptr<TNewFileStream> CreateUnderFreeName(std::wstring& FileName) {
  // The extension is what follows the last dot of the last component; a name without one has none.
  const std::size_t slash = FileName.find_last_of(L'/'), dot = FileName.find_last_of(L'.');
  const bool dotted = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
  const std::size_t split = dotted ? dot : FileName.size();
  const std::wstring stem = FileName.substr(0, split), extension = FileName.substr(split);
  std::wstring name = FileName;
  for (std::uint32_t n = 1;; ++n) {
    auto file = std::make_unique<TNewFileStream>(name, fmCreateNew);
    if (file->FileHandle != INVALID_HANDLE_VALUE) {
      FileName = name;
      return file;
    }
    if (GetLastError() != ERROR_FILE_EXISTS || n > FreeNameTries) return nullptr;
    name = stem + L"_" + std::to_wstring(n) + extension;
  }
}

bool SaveStreamToFile(TMemoryStream& Stream, const std::wstring& FileName) {
  const std::int64_t position = Stream.Position();
  bool saved = false;
  std::wstring made;  // the file a failed attempt made: this save's own, to be made again on Retry
  for (;;) {
    if (!made.empty()) DeleteFileW(made);
    made.clear();
    try {
      std::wstring name = FileName;
      std::unique_ptr<TNewFileStream> file = CreateUnderFreeName(name);
      if (file) {
        made = name;
        // Runs of at most WriteRun bytes, each write checked: a short write is a failed save.
        const std::uint8_t* data = Stream.Memory();
        std::int64_t done = 0;
        bool whole = true;
        while (done < Stream.Size()) {
          const auto n = static_cast<std::int32_t>(
              std::min<std::int64_t>(Stream.Size() - done, static_cast<std::int64_t>(WriteRun)));
          if (file->Write(data + done, n) != n) {
            whole = false;
            break;
          }
          WriteBehind(file->Handle, done, n);
          done += n;
        }
        // Saved only once its bytes are on the storage.
        saved = whole && file->Flush();
        saved = file->Close() && saved;
      }
    } catch (const std::exception&) {
      saved = false;
    }
    // A file cut short stays as far as it was written (a stream plays up to its cut); it is
    // never counted.
    if (saved || !RetryFailedSave(made.empty() ? FileName : made)) break;
  }
  Stream.SetPosition(position);
  return saved;
}

std::int64_t EffectiveSectorsPerCluster() {
  return Geometry.SectorsPerCluster == 0 ? 1 : static_cast<std::int64_t>(Geometry.SectorsPerCluster);
}

TCarve::TCarve(std::int64_t AOffset, std::string Folder, std::string Extension, std::int32_t BufferSize)
    : Offset(AOffset),
      StartSector(AOffset / std::max<std::int64_t>(Geometry.BytesPerSector, 1)),
      SectorBytes(std::max<std::int64_t>(Geometry.BytesPerSector, 1)),
      P(AOffset),
      FFolder(std::move(Folder)),
      FExtension(std::move(Extension)),
      FBufferSize(std::max<std::int64_t>(BufferSize, SectorBytes)) {}

TCarve::~TCarve() { FinalStep(); }

bool StartSectorTaken(std::int64_t Offset) {
  return SectorMarked(Offset / std::max<std::int64_t>(Geometry.BytesPerSector, 1)) != 0;
}

bool TCarve::Begin() {
  if (StartSectorTaken(Offset)) return false;
  // Only now: the later passes hand on every packet of a stream, and nearly all of them find
  // their start sector taken; they must cost no buffer.
  Buffer.assign(static_cast<std::size_t>(FBufferSize), 0);
  FBegun = true;
  return true;
}

void TCarve::ChooseMode(std::string Folder, std::string Extension) {
  if (FFile || FMemory) return;
  FFolder = std::move(Folder);
  FExtension = std::move(Extension);
}

std::wstring TCarve::OutputName() const {
  std::string letters;
  SectorLetters(8, letters, Offset / 512);
  return Utf8ToWide(FFolder + letters + FExtension);
}

bool TCarve::CreateOutputFile() {
  FPending.reserve(WriteRun);
  return WriteFromStart() || OutputFailed();
}

bool TCarve::WriteFromStart() {
  FFile.reset();
  // A file this carve made is made again from its start; no other is ever touched.
  if (FFileCreated) DeleteFileW(FFileName);
  FFileCreated = false;
  FPending.clear();
  FFileSize = 0;
  FPendingAt = 0;
  FFileName = OutputName();
  FFile = CreateUnderFreeName(FFileName);
  if (!FFile) return false;
  FFileCreated = true;
  // A file holds its claimed sectors in claim order: they are read again from the source.
  const auto held = static_cast<std::size_t>(Loaded / SectorBytes);
  if (held > FClaims.size()) return false;
  for (std::size_t i = 0; i < held; ++i) {
    FPending.resize(FPending.size() + static_cast<std::size_t>(SectorBytes));
    if (!ReadSector(FClaims[i], FPending.data() + FPending.size() - SectorBytes)) return false;
    FFileSize += SectorBytes;
    if (FPending.size() >= WriteRun || i + 1 == held) {
      if (!WriteRunAt(FPendingAt, FPending.data(), static_cast<std::int32_t>(FPending.size()))) return false;
      FPending.clear();
      FPendingAt = FFileSize;
    }
  }
  return true;
}

bool TCarve::OutputFailed() {
  while (RetryFailedSave(FileName()))
    if (WriteFromStart()) return true;
  FWriteFailed = true;
  return false;
}

bool TCarve::FinishOutputFile(std::int64_t Length, TCut Cut) {
  for (;;) {
    if (!FlushOutput()) return false;
    bool done = false;
    try {
      if (Cut == TCut::Always || FFileSize > Length) FFile->SetSize64(Length);
      FFileSize = Length;
      done = FFile->Flush();
    } catch (const Exception&) {
    }
    done = FFile->Close() && done;
    if (done) return true;
    if (!OutputFailed()) return false;
  }
}

void TCarve::UseMemoryStream(TMemoryStream* External) {
  if (External) {
    FOwnMemory.reset();
    FMemory = External;
  } else {
    FOwnMemory = std::make_unique<TMemoryStream>();
    FMemory = FOwnMemory.get();
  }
}

bool TCarve::ClaimStartSector() {
  Claim(StartSector);
  P = Offset + SectorBytes;
  return ReadSector(StartSector);
}

bool TCarve::HoldStartSector() {
  Loaded = 0;
  return AppendSector(Buffer.data());
}

void TCarve::Claim(std::int64_t Sector) {
  FClaims.push_back(Sector);
  MarkSector(Sector);
}

bool TCarve::NextFreeSector(std::int64_t& Sector) {
  for (;;) {
    Sector = P / SectorBytes;
    if (Sector > RangeEnd) return false;
    if (!SectorMarked(Sector)) return true;
    P += SectorBytes;
  }
}

bool TCarve::ClaimNextFree(std::int64_t& Sector) {
  if (!NextFreeSector(Sector)) return false;
  Claim(Sector);
  P = Sector * SectorBytes + SectorBytes;
  return true;
}

bool TCarve::ReadSector(std::int64_t Sector, std::uint8_t* Dest) {
  std::uint8_t* dest = Dest ? Dest : Buffer.data();
  const auto bytes = static_cast<std::int32_t>(SectorBytes);
  const std::int64_t at = Sector * SectorBytes;
  if (!FFillFailures.ReadAlone(at)) {
    if (ReadWindowed(dest, bytes, at) == 0) return true;
    FFillFailures.FillFailed(at);
  }
  // A window fill fails whole on one bad sector; this sector on its own may well be readable.
  if (Sector > RangeEnd) return false;
  const bool whole = ReadSourceAt(SourceHandle, dest, bytes, at) == bytes;
  FFillFailures.ReadAloneDone(whole);
  return whole;
}

bool TCarve::WriteRunAt(std::int64_t At, const std::uint8_t* Data, std::int32_t Count) {
  // A run of zeros (a card's unwritten space, a clip's zero fill) is left as a hole: the file only
  // grows over it, so a long clip costs no more disk than it holds data. A file system that will
  // not grow a file so (some FUSE ones) has the zeros written instead.
  if (Count > 0 && Data[0] == 0 && std::memcmp(Data, Data + 1, static_cast<std::size_t>(Count - 1)) == 0) {
    try {
      FFile->SetSize64(At + Count);
      return true;
    } catch (const std::exception&) {
    }
  }
  FFile->SetPosition64(At);
  if (FFile->Write(Data, Count) != Count) return false;
  WriteBehind(FFile->Handle, At, Count);
  return true;
}

bool TCarve::FlushOutput() {
  if (FWriteFailed) return false;
  if (!FFile || FPending.empty()) return true;
  const bool whole = WriteRunAt(FPendingAt, FPending.data(), static_cast<std::int32_t>(FPending.size()));
  FPending.clear();
  return whole || OutputFailed();
}

void TCarve::GrowMemory(std::int64_t Size) {
  // A saved stream is read only within the loaded length and cut to the file's length before it
  // is written, so what lies past the loaded length needs no zeros. The walkers read their held
  // bytes in place: theirs are zeroed as always.
  if (SaveMode())
    FMemory->SetSizeUnfilled(Size);
  else
    FMemory->SetSize(Size);
}

bool TCarve::AppendSector(const std::uint8_t* Data) {
  if (FWriteFailed) return false;
  if (!FFile && !FMemory) {
    Loaded += SectorBytes;
    return true;
  }
  std::memcpy(AppendPlace(), Data ? Data : Buffer.data(), static_cast<std::size_t>(SectorBytes));
  return SectorHeld();
}

std::uint8_t* TCarve::AppendPlace() {
  if (FWriteFailed) return nullptr;
  if (FFile) {
    if (FPending.empty()) FPendingAt = FFileSize;
    FPending.resize(FPending.size() + static_cast<std::size_t>(SectorBytes));
    return FPending.data() + FPending.size() - SectorBytes;
  }
  if (FMemory) {
    if (FMemory->Size() < Loaded + SectorBytes) GrowMemory(Loaded + std::max(SectorBytes, MemoryGrowth));
    return FMemory->Memory() + Loaded;
  }
  if (FLoadBuffer.size() < static_cast<std::size_t>(SectorBytes))
    FLoadBuffer.assign(static_cast<std::size_t>(SectorBytes), 0);
  return FLoadBuffer.data();
}

bool TCarve::SectorHeld() {
  // Counted before the run is written: a retry writes the file again up to the loaded length.
  Loaded += SectorBytes;
  if (!FFile) return true;
  FFileSize += SectorBytes;
  return FPending.size() < WriteRun || FlushOutput();
}

bool TCarve::LoadUpTo(std::int64_t Target) {
  while (Loaded < Target) {
    std::int64_t s;
    if (!ClaimNextFree(s)) return false;
    // Read straight to where the sector is held: no copy between.
    std::uint8_t* place = AppendPlace();
    if (!place) return false;
    if (!ReadSector(s, place)) {
      if (FFile) FPending.resize(FPending.size() - static_cast<std::size_t>(SectorBytes));
      return false;
    }
    if (!SectorHeld()) return false;
    CountProgress(Loaded);
  }
  return true;
}

bool TCarve::ClaimRecordUnread(std::int64_t Position, std::int64_t& Length, std::int64_t Tail) {
  // Counting from Position alone would claim past the record's end when its start is held.
  const std::int64_t beyond = Position + Length - Loaded - Tail;
  std::int64_t count = std::min(Length / SectorBytes - 1, beyond / SectorBytes);
  std::int64_t s;
  for (; count > 0; --count) {
    if (!ClaimNextFree(s)) return false;
    Length -= SectorBytes;
  }
  return true;
}

bool TCarve::ReadHeld(std::int64_t Position, void* Dest, std::int32_t Count) {
  if (Position < 0 || Count < 0 || Position + Count > Loaded) return false;
  if (FFile) {
    if (!FlushOutput()) return false;
    FFile->SetPosition64(Position);
    return FFile->Read(Dest, Count) == Count;
  }
  if (FMemory && Position + Count <= FMemory->Size()) {
    std::memcpy(Dest, FMemory->Memory() + Position, static_cast<std::size_t>(Count));
    return true;
  }
  return false;
}

void TCarve::MemoryWindow(std::int64_t& ParsePosition) {
  if (SaveMode() || !FMemory || FFile) return;
  if (ParsePosition <= WindowSectors * SectorBytes) return;
  const std::int64_t drop = std::min(ParsePosition / SectorBytes * SectorBytes, Loaded);
  ParsePosition -= drop;
  DropHeld(drop);
}

void TCarve::DropHeld(std::int64_t Bytes) {
  if (!FMemory || Bytes <= 0) return;
  Bytes = std::min(Bytes, Loaded);
  std::memmove(FMemory->Memory(), FMemory->Memory() + Bytes, static_cast<std::size_t>(Loaded - Bytes));
  Loaded -= Bytes;
  ProgressLabel();
}

void TCarve::ProgressLabel() {
  Form2View().SetLabel(3, LangText(41) + std::to_string(StartSector) + ", " + std::to_string(P / SectorBytes));
  Application->ProcessMessages();
}

void TCarve::CountProgress(std::int64_t Length) {
  if (Length % (ProgressSectors * SectorBytes) == 0) ProgressLabel();
}

bool TCarve::ValidEnd(std::int64_t Length, TCut Cut, bool TailRelease) {
  if (!FlushOutput()) return false;
  if (TailRelease) {
    const std::int64_t keep = (Length + SectorBytes - 1) / SectorBytes;
    while (static_cast<std::int64_t>(FClaims.size()) > std::max<std::int64_t>(keep, 0)) {
      const std::int64_t s = FClaims.back();
      UnmarkSector(s);
      FClaims.pop_back();
      P = s * SectorBytes;
    }
  }
  if (SaveMode()) {
    if (FFile) {
      // A retry writes the file again from the sectors still claimed.
      Loaded = std::min(Loaded, ClaimedCount() * SectorBytes);
      if (!FinishOutputFile(Length, Cut)) return false;
      ++SavedCount;
    } else if (FMemory) {
      // Bytes past the loaded length were never written: a length beyond it saves zeros there.
      const std::int64_t held = std::min(Loaded, FMemory->Size());
      FMemory->SetSizeUnfilled(std::min(held, std::max<std::int64_t>(Length, 0)));
      FMemory->SetSize(std::max<std::int64_t>(Length, 0));
      if (SaveStreamToFile(*FMemory, OutputName())) ++SavedCount;
    }
  }
  FClaims.clear();
  FSucceeded = true;
  return true;
}

void TCarve::FinalStep() noexcept {
  if (!FBegun) return;
  FFile.reset();
  FOwnMemory.reset();
  FMemory = nullptr;
  bool kept = FSucceeded;
  if (FWriteFailed) {
    // An output given up stays as far as it was written and is never counted; like a memory
    // stream whose save failed, it keeps the sectors the carve held for it. A claim made past
    // them (a step that could not hold its sector) is given back.
    const auto held = static_cast<std::size_t>(std::max<std::int64_t>(Loaded / SectorBytes, 0));
    while (FClaims.size() > held) {
      UnmarkSector(FClaims.back());
      P = FClaims.back() * SectorBytes;
      FClaims.pop_back();
    }
    kept = !FClaims.empty();
    FClaims.clear();
  } else if (!FClaims.empty()) {
    for (const std::int64_t s : FClaims) UnmarkSector(s);
    FClaims.clear();
    if (FFileCreated) DeleteFileW(FFileName);
  }
  if (kept && EffectiveSectorsPerCluster() > 1) {
    const std::int64_t spc = EffectiveSectorsPerCluster();
    const std::int64_t phase = static_cast<std::int64_t>(ClusterPhase);
    // Within the map only: the source's last cluster may be incomplete.
    while ((P / SectorBytes - phase) % spc > 0 && P / SectorBytes <= UsedSectorMapLast) {
      MarkSector(P / SectorBytes);
      P += SectorBytes;
    }
  }
}

bool TCarve::TakeRecord(std::int64_t& ParsePosition, std::int64_t& FileLength, std::int64_t Size,
                        std::int64_t Tail) {
  std::int64_t rest = Size;
  if (ParsePosition + rest > Loaded) {
    // The file length grows only once the record is whole: a walk that ends here keeps the same
    // length, so the same claims, in both modes.
    if (!SaveMode() && !ClaimRecordUnread(ParsePosition, rest, Tail)) return false;
    if (!LoadUpTo(ParsePosition + rest)) return false;
  }
  ParsePosition += rest;
  FileLength += Size;
  MemoryWindow(ParsePosition);
  return true;
}
