/*
 * Runs a recovery from start to finish: it checks the user's input, scans a range of sectors for
 * file starts and packets, settles the cluster phase, and sends what it found to the carving
 * routines in three passes. The stages share one found list of sectors and kinds: Scan fills it in
 * ascending order, VoteClusterPhase may thin it out in place, and RunPasses walks it through
 * DispatchEntry. The used-sector map has to exist before the passes, and ClusterPhase has to be
 * set before them because MarkFatDirectory measures clusters from it. CancelFlag ends the scan
 * early, while RunState pauses or stops the passes.
 */
#include "engine/RecoveryRun.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "engine/CarveSupport.h"
#include "engine/Carvers.h"
#include "engine/GlbDef.h"
#include "engine/RunFlags.h"
#include "engine/ScanSettings.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/Drives.h"
#include "source/FaceUnit.h"
#include "source/SEShare.h"
#include "source/SourceReader.h"

namespace {

// Each row names the one routine of its rule; a kind with no row in a pass gets no call.
const TDispatchEntry Table[] = {
    // Pass A
    {skJPEGApp, 0, TDispatchRule::Walker, nullptr, nullptr, SkipJpeg},
    {skBMP, 0, TDispatchRule::Walker, nullptr, nullptr, SkipBmp},
    {skCompoundFile, 0, TDispatchRule::Walker, nullptr, nullptr, SkipCompoundFile},
    {skAVI, 0, TDispatchRule::SaveOrClaim, CarveRiff, nullptr, nullptr, ".AVI", tsAVI},
    {skPNG, 0, TDispatchRule::Walker, nullptr, nullptr, SkipPng},
    {skWAV, 0, TDispatchRule::SaveOrClaim, CarveRiff, nullptr, nullptr, ".WAV", tsWAV},
    {skACON, 0, TDispatchRule::ClaimOnly, CarveRiff},
    {skDAT, 0, TDispatchRule::SaveOrClaim, CarveRiff, nullptr, nullptr, ".DAT", tsDAT},
    {skASF, 0, TDispatchRule::SaveOrClaim, CarveAsf, nullptr, nullptr, ".ASF", tsASF},
    {skTIFF, 0, TDispatchRule::Walker, nullptr, nullptr, SkipTiff},
    {skRAR, 0, TDispatchRule::Walker, nullptr, nullptr, SkipRar},
    {skZIP, 0, TDispatchRule::Walker, nullptr, nullptr, SkipZip},
    {skCAB, 0, TDispatchRule::Walker, nullptr, nullptr, SkipCab},
    {sk7Z, 0, TDispatchRule::Walker, nullptr, nullptr, SkipSevenZip},
    {skMP4, 0, TDispatchRule::Folder, nullptr, CarveIsoMedia},
    {skWMV, 0, TDispatchRule::SaveOrClaim, CarveWmv, nullptr, nullptr, ".WMV", tsWMV},
    {skOOXML, 0, TDispatchRule::Walker, nullptr, nullptr, SkipOoxmlZip},
    {skPDF, 0, TDispatchRule::Walker, nullptr, nullptr, SkipPdf},
    {sk3GP, 0, TDispatchRule::Folder, nullptr, CarveIsoMedia},
    {skMOV, 0, TDispatchRule::Folder, nullptr, CarveIsoMedia},
    {skX3F, 0, TDispatchRule::Walker, nullptr, nullptr, SkipX3f},
    {skRAF, 0, TDispatchRule::Walker, nullptr, nullptr, SkipRaf},
    {skCDRRiff, 0, TDispatchRule::Walker, nullptr, nullptr, SkipCdrRiff},
    {skCDRZip, 0, TDispatchRule::Walker, nullptr, nullptr, SkipCdrZip},
    {skMPEG1Start, 0, TDispatchRule::SaveOrClaim, CarveMpg, nullptr, nullptr, ".MPG", tsMPG},
    {skM2TSStart, 0, TDispatchRule::SaveOrClaim, CarveMts, nullptr, nullptr, ".MTS", tsMTS},
    {skFATDirectory, 0, TDispatchRule::FatDirectory},
    // Pass B
    {skJPEGOther, 1, TDispatchRule::Walker, nullptr, nullptr, SkipJpeg},
    // Pass C
    {skMPEG2Start, 2, TDispatchRule::SaveOrNone, CarveVob, nullptr, nullptr, ".VOB", tsVOB},
    {skMPEG2Pack, 2, TDispatchRule::SaveOrNone, CarveVob, nullptr, nullptr, ".VOB", tsVOB},
    {skMPEG1Pack, 2, TDispatchRule::SaveOrNone, CarveMpg, nullptr, nullptr, ".MPG", tsMPG},
    {skM2TSStart, 2, TDispatchRule::SaveOrNone, CarveMts, nullptr, nullptr, ".MTS", tsMTS},
    {skM2TSPacket, 2, TDispatchRule::SaveOrNone, CarveMts, nullptr, nullptr, ".MTS", tsMTS},
    {skTSPacket, 2, TDispatchRule::SaveOrNone, CarveTs, nullptr, nullptr, ".TS", tsTS},
};

using TPassLookup = std::array<std::array<const TDispatchEntry*, 256>, 3>;

// Built on the first call and kept for the program's life. A kind may have one row per pass, as
// skM2TSStart has in passes 0 and 2; a second row for the same pass and kind would replace the
// first.
const TPassLookup& Lookup() {
  static const TPassLookup lookup = [] {
    // The braces set every cell to null, which DispatchEntry reads as "no routine in this pass".
    TPassLookup l{};
    for (const TDispatchEntry& row : Table) l[row.Pass][row.Kind] = &row;
    return l;
  }();
  return lookup;
}

// The file starts that the scan's found counter counts, with the box that selects them.
std::uint32_t CountedBit(TSectorKind Kind) {
  // Kinds outside the list give 0, so the AND with TypeSelection in Scan cannot count them. Packet
  // kinds belong there, since one stream holds many of them and would be counted many times.
  switch (Kind) {
    case skAVI: return tsAVI;
    case skWAV: return tsWAV;
    case skDAT: return tsDAT;
    case skASF: return tsASF;
    case skMP4: return tsMP4;
    case skWMV: return tsWMV;
    case sk3GP: return ts3GP;
    case skMOV: return tsMOV;
    case skMPEG2Start: return tsVOB;
    case skMPEG1Start: return tsMPG;
    case skM2TSStart: return tsMTS;
    default: return 0;
  }
}

// Packets recur all through a stream, so their place says nothing about where clusters begin and
// they weigh nothing. Two skJPEGOther entries equal one ordinary start: three of them at one
// remainder give 1.5 and lose to two AVI starts at another, which give 2.0.
double VoteWeight(TSectorKind Kind) {
  switch (Kind) {
    case skJPEGOther: return 0.5;
    case skMPEG2Pack:
    case skMPEG1Pack:
    case skM2TSPacket:
    case skTSPacket: return 0.0;
    default: return 1.0;
  }
}

// Marks from Sector up to the end of its cluster or of the source, whichever comes first. With 8
// sectors per cluster and phase 3, sector 21 marks 21 to 26, because (27 - 3) % 8 is 0 and 27
// starts the next cluster.
void MarkFatDirectory(std::int64_t Sector) {
  const std::int64_t spc = EffectiveSectorsPerCluster();
  const auto phase = static_cast<std::int64_t>(ClusterPhase);
  MarkSector(Sector);
  for (std::int64_t c = Sector + 1; c <= Geometry.LastSector && (c - phase) % spc != 0; ++c) MarkSector(c);
}

void ShowError(int Text) { Application->MessageBox(LangText(Text), LangText(17), MB_OK); }

// Whether a file can be made in Folder (a folder the user may not write to, or a read-only
// mount, takes none): a new file is made there and deleted again.
bool FileCanBeMadeIn(std::string Folder) {
  // Folder is a copy, so the added backslash does not reach the caller's text.
  AddBackslash(Folder);
  for (int i = 0; i < 100; ++i) {
    const std::string probe = Folder + "~probe" + std::to_string(i) + ".tmp";
    // CREATE_NEW fails when the name exists, so a user's file of that name is neither emptied nor
    // deleted below.
    const THandle file =
        CreateFileA(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
    if (file != INVALID_HANDLE_VALUE) {
      // The file was opened without sharing, so it has to be closed before it can be deleted.
      CloseHandle(file);
      DeleteFileA(probe);
      return true;
    }
    // A name taken already says nothing: the next one is tried.
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  // All hundred names were taken, which proves nothing about the folder, so it is treated as
  // unusable.
  return false;
}

// Frees the map on every way out of the run.
struct TMapLife {
  // RunRecovery also releases the map itself before its closing messages, so this is often a
  // second call and ReleaseUsedSectorMap has to accept one.
  ~TMapLife() { ReleaseUsedSectorMap(); }
};

// A label's text: a language text and a number (and a tail). The scan and the passes write
// several for every found entry, so each is built in a buffer that keeps its room.
class TNumberText {
 public:
  explicit TNumberText(int Text) : FText(LangText(Text)), FHead(FText.size()) {}
  // The result refers to the object's own buffer and is overwritten by the next call, so texts
  // needed side by side take one object each. For 42 and the tail "%" it is the language text
  // followed by "42%".
  const std::string& With(std::int64_t Value, std::string_view Tail = {}) {
    // The longest 64-bit value, with its minus sign, takes 20 characters, so the conversion cannot
    // run out of room and its error code is not looked at.
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, Value).ptr;
    FText.resize(FHead);
    FText.append(digits, static_cast<std::size_t>(end - digits)).append(Tail);
    return FText;
  }
  const std::string& With(std::string_view Tail) {
    FText.resize(FHead);
    FText.append(Tail);
    return FText;
  }

 private:
  // Must stay declared before FHead, whose initial value is this string's size.
  std::string FText;  // the language text, then what the last call put after it
  std::size_t FHead;
};

struct TScanTexts {
  TNumberText Sector{50}, Percent{51}, Found{52};
};

// Processing messages here lets the window's handlers run between sectors; Scan tests CancelFlag
// before it goes on to the next one.
void ScanProgress(TProgressView& Form3, TScanTexts& Texts, std::int64_t Sector, std::int64_t Found) {
  Form3.SetLabel(1, Texts.Sector.With(Sector));
  Form3.SetLabel(2, Texts.Percent.With(FormatPercent(Sector - RangeStart, ScanSectorCount)));
  Form3.SetLabel(3, Texts.Found.With(Found));
  Application->ProcessMessages();
}

void Scan() {
  TProgressView& form3 = Form3View();
  TScanTexts texts;
  const std::int64_t bytes = Geometry.BytesPerSector;
  // Bytes past the sector stay zero, as the classifier expects.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max<std::int64_t>(2048, bytes)), 0);
  // An alignment of -1 means it is not known: every sector of the range is then examined and
  // VoteClusterPhase sorts the entries out afterwards. With a known alignment of 3 and 8 sectors
  // per cluster, only sectors 3, 11, 19 and so on are read.
  const bool filter = Geometry.ClusterAlignment != -1 && Geometry.SectorsPerCluster > 1;
  const auto spc = static_cast<std::int64_t>(Geometry.SectorsPerCluster);
  std::int64_t found = 0;
  // Wraps from 255 to 0, so the labels are refreshed once in 256 sectors that were read but not
  // recognised; finds refresh them at once.
  std::uint8_t misses = 0;
  TFillFailures fillFailures;
  for (std::int64_t s = RangeStart; CancelFlag == 0 && s <= RangeEnd; ++s) {
    if (filter && s % spc != Geometry.ClusterAlignment) continue;
    const std::uint8_t* sector = nullptr;
    const std::int64_t at = s * bytes;
    const bool alone = fillFailures.ReadAlone(at);
    if (alone || ReadWindowedInPlace(sector, buffer.data(), static_cast<std::int32_t>(bytes), at) != 0) {
      // Reported only when a window read has just failed. The sector is then read by itself, so
      // one bad sector need not cost its readable neighbours in the same window.
      if (!alone) fillFailures.FillFailed(at);
      const bool whole =
          ReadSourceAt(SourceHandle, buffer.data(), static_cast<std::int32_t>(bytes), at) == static_cast<std::int32_t>(bytes);
      fillFailures.ReadAloneDone(whole);
      // A sector that cannot be read whole leaves no entry, and the scan goes on with the next
      // one.
      if (!whole) continue;
      sector = buffer.data();
    }
    // A sector read where it lies in the window is classified by its own length: the classifier
    // counts the bytes past it as zero, as they are in the zero-padded buffer.
    const TSectorKind kind =
        IdentifySector(sector, sector == buffer.data() ? buffer.size() : static_cast<std::size_t>(bytes));
    if (kind != skNone) {
      // Unselected kinds are listed too, because the passes still walk many of them to claim their
      // sectors. Only the number shown to the user is limited to the selected types.
      AddFound(s, kind);
      if (TypeSelection & CountedBit(kind)) ++found;
      ScanProgress(form3, texts, s, found);
    } else if (++misses == 0) {
      ScanProgress(form3, texts, s, found);
    }
  }
}

void VoteProgress(TProgressView& Form3, std::int64_t Sector, std::int64_t Done, std::int64_t Total) {
  Form3.SetLabel(1, LangText(50) + std::to_string(Sector));
  Form3.SetLabel(2, LangText(51) + FormatPercent(Done, Total));
}

// Passes 0 and 1 run from the last entry to the first, so files lying further on have claimed
// their sectors before an earlier carve looks for its next free one. Pass 2 runs forward, so a
// stream is carved from its earliest packet and its later packets are then found taken.
void RunPasses(const std::string& Folder) {
  TProgressView& form2 = Form2View();
  TNumberText percent{65}, sectorText{41}, saved{25};
  const std::int64_t count = FoundCount;
  for (int pass = 0; pass < 3; ++pass) {
    for (std::int64_t k = 0; k < count; ++k) {
      const std::int64_t i = pass < 2 ? count - 1 - k : k;
      // While paused, the loop keeps handling messages, since the click that resumes or stops the
      // run arrives through them; the short sleep keeps the wait from using a whole processor.
      for (;;) {
        Application->ProcessMessages();
        if (RunState == rsStop) break;
        if (RunState != rsPause) break;
        Sleep(1);
      }
      // This leaves the current pass only. The next pass meets the same state at its first entry
      // and ends there too, so nothing more is dispatched.
      if (RunState == rsStop) break;
      // Counts entries done before this one, starting anew in each pass: with 200 entries it runs
      // from 0 to 99. The division is reached only when count is above zero.
      const std::int64_t p = pass < 2 ? (count - 1 - i) * 100 / count : i * 100 / count;
      const std::int64_t sector = FoundSectors[static_cast<std::size_t>(i)];
      form2.SetLabel(2, percent.With(p, "%"));
      form2.SetLabel(3, sectorText.With(sector));
      if (pass == 0) Application->ProcessMessages();
      DispatchEntry(pass, FoundKinds[static_cast<std::size_t>(i)], sector, Folder);
      form2.SetLabel(1, saved.With(SavedCount));
      Application->ProcessMessages();
    }
  }
}

}  // namespace

// The rows are static, so the caller must not free them; Count receives their number.
const TDispatchEntry* DispatchTable(std::size_t& Count) {
  Count = std::size(Table);
  return Table;
}

void DispatchEntry(int Pass, TSectorKind Kind, std::int64_t Sector, const std::string& Folder) {
  if (Pass < 0 || Pass > 2) return;
  const TDispatchEntry* row = Lookup()[static_cast<std::size_t>(Pass)][Kind];
  // Entries without a row in this pass end here, such as a skPNG entry in pass 1.
  if (!row) return;
  const std::int64_t offset = Sector * static_cast<std::int64_t>(Geometry.BytesPerSector);
  // Pass C hands on every packet of a stream, nearly all inside a stream carved already: their
  // routine would return at its start test, so it is not called.
  if (row->Rule != TDispatchRule::FatDirectory && StartSectorTaken(offset)) return;
  const bool selected = (TypeSelection & row->Bit) != 0;
  switch (row->Rule) {
    // An unselected kind is still walked in claim-only mode, so that its sectors are not taken for
    // parts of other files.
    case TDispatchRule::SaveOrClaim:
      if (row->Carver) selected ? row->Carver(Folder, row->Extension, offset) : row->Carver("", "", offset);
      break;
    // Unlike SaveOrClaim, an unselected stream is left alone and its sectors stay unclaimed.
    case TDispatchRule::SaveOrNone:
      if (row->Carver && selected) row->Carver(Folder, row->Extension, offset);
      break;
    case TDispatchRule::ClaimOnly:
      if (row->Carver) row->Carver("", "", offset);
      break;
    // The selection is not consulted here: the routine is called for unselected kinds as well and
    // is given no extension.
    case TDispatchRule::Folder:
      if (row->FolderCarver) row->FolderCarver(Folder, offset);
      break;
    case TDispatchRule::Walker:
      if (row->Walker) row->Walker(offset);
      break;
    // This rule skips the start test above, so the rest of the cluster is marked even when its
    // first sector is already taken.
    case TDispatchRule::FatDirectory:
      MarkFatDirectory(Sector);
      break;
  }
}

// Each entry votes for its sector's remainder within a cluster, and entries off the winning
// remainder are dropped. With 8 sectors per cluster, AVI starts at 11, 19 and 27 give remainder 3
// three votes, so one at sector 16, remainder 0, is removed.
std::uint32_t VoteClusterPhase(std::uint32_t SectorsPerCluster) {
  TProgressView& form3 = Form3View();
  // At least 1, since the value is used as a divisor and as the size of the vote table.
  const auto spc = static_cast<std::int64_t>(std::max<std::uint32_t>(SectorsPerCluster, 1));
  const std::int64_t count = FoundCount;
  std::vector<double> votes(static_cast<std::size_t>(spc), 0.0);
  for (std::int64_t i = count - 1; i >= 0; --i) {
    const std::int64_t s = FoundSectors[static_cast<std::size_t>(i)];
    votes[static_cast<std::size_t>(s % spc)] += VoteWeight(FoundKinds[static_cast<std::size_t>(i)]);
    if (i % 1024 == 0) VoteProgress(form3, s, count - 1 - i, count);
  }
  // Only a strictly larger vote replaces the leader, so a tie goes to the lowest remainder and an
  // empty list gives 0.
  std::uint32_t phase = 0;
  for (std::int64_t r = 1; r < spc; ++r)
    if (votes[static_cast<std::size_t>(r)] > votes[phase]) phase = static_cast<std::uint32_t>(r);
  for (std::int64_t i = count - 1; i >= 0; --i) {
    const std::int64_t s = FoundSectors[static_cast<std::size_t>(i)];
    if (s % spc != phase) FoundKinds[static_cast<std::size_t>(i)] = skNone;
    if (i % 1024 == 0) VoteProgress(form3, s, count - 1 - i, count);
  }
  // The kept entries move forward within the same arrays. As kept never passes i, no unread entry
  // is overwritten, and the ascending order that searches of the list depend on is preserved.
  std::int64_t kept = 0;
  std::int64_t nextLabel = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (FoundKinds[at] == skNone) continue;
    if (i >= nextLabel) {
      VoteProgress(form3, FoundSectors[at], i, count);
      // The next multiple of 1024 above i: 1500 gives 2048. Dropped entries are skipped before
      // this point, so waiting for an exact multiple could miss an update.
      nextLabel = (i / 1024 + 1) * 1024;
    }
    FoundSectors[static_cast<std::size_t>(kept)] = FoundSectors[at];
    FoundKinds[static_cast<std::size_t>(kept)] = FoundKinds[at];
    ++kept;
  }
  // Count, capacity and both array sizes change together, so they agree again once the list has
  // shrunk.
  FoundCount = kept;
  FoundCapacity = kept;
  FoundSectors.resize(static_cast<std::size_t>(kept));
  FoundKinds.resize(static_cast<std::size_t>(kept));
  return phase;
}

// Reads a decimal sector number with optional outer blanks and a sign: " +12 " gives 12. Empty
// text, a lone sign or any other character gives -1, which the caller's range check rejects just
// like a typed negative number.
std::int64_t RangeTextToSector(const std::string& Text) {
  std::size_t i = 0, end = Text.size();
  while (i < end && std::isspace(static_cast<unsigned char>(Text[i]))) ++i;
  while (end > i && std::isspace(static_cast<unsigned char>(Text[end - 1]))) --end;
  bool negative = false;
  if (i < end && (Text[i] == '+' || Text[i] == '-')) negative = Text[i++] == '-';
  if (i == end) return -1;
  std::uint64_t value = 0;
  for (; i < end; ++i) {
    const char c = Text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return -1;
  }
  return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

void RunRecovery(TMainView& Main) {
  if (TypeSelection == 0) return ShowError(20);
  std::string folder = Main.OutputFolderText();
  if (folder.empty() || !DirectoryExists(folder)) {
    ShowError(21);
    return Main.FocusOutputFolder();
  }
  // Also an image source below a file system mounted over it (through a loop device).
  if (PathOnSourceDevice(folder, SourceDrive) || SourceOverlap(folder, SourceHandle) != TSourceOverlap::None) {
    ShowError(22);
    return Main.FocusOutputFolder();
  }
  // Only a folder off the source is tried, so the source is never written.
  if (!FileCanBeMadeIn(folder)) {
    ShowError(21);
    return Main.FocusOutputFolder();
  }
  // Comes before the scan and the vote, which both read the cluster size from Geometry.
  Main.ApplyClusterSize();
  AddBackslash(folder);
  RangeStart = RangeTextToSector(Main.RangeStartText());
  RangeEnd = RangeTextToSector(Main.RangeEndText());
  // An unreadable end of range is -1, so it fails the second test once the start is known to be at
  // least 0.
  if (RangeStart < 0 || RangeStart > RangeEnd || RangeEnd > Geometry.LastSector) return ShowError(23);
  // A sector is read through the 64 KB window, so it must fit in it.
  if (Geometry.BytesPerSector == 0 || Geometry.BytesPerSector > static_cast<std::uint32_t>(ReadWindowSize))
    return ShowError(63);

  // Done while the main window is still showing, so a failure needs nothing undone. The map spans
  // the whole source, not just the chosen range.
  if (!AllocateUsedSectorMap(Geometry.LastSector)) {
    Application->MessageBox(EOutOfMemory().Message, LangText(17), MB_OK);
    return;
  }
  TMapLife mapLife;
  TProgressView& form2 = Form2View();
  TProgressView& form3 = Form3View();
  bool passesBegun = false;
  try {
    Main.HideMain();
    // LanguageFont may be null, and a std::string must not be built from a null pointer.
    form3.SetFontName(LanguageFont ? LanguageFont : "");
    form3.SetCaption(LangText(49));
    form3.SetLabel(4, LangText(77) + SourceName);
    form3.SetLabel(1, LangText(50) + "0");
    form3.SetLabel(2, LangText(51) + "0");
    form3.SetLabel(3, "");
    form3.Show();

    ClearFoundList();
    // Both ends belong to the range: 100 to 199 is 100 sectors. The scan's percentage is measured
    // against this.
    ScanSectorCount = RangeEnd - RangeStart + 1;
    Application->ProcessMessages();
    // The previous run left the flag at 1, which would end the scan before its first sector.
    CancelFlag = 0;
    // A cancelled scan returns normally, so whatever was found up to then still goes through the
    // passes.
    Scan();

    if (Geometry.ClusterAlignment == -1 && Geometry.SectorsPerCluster > 1) {
      form3.SetCaption(LangText(10));
      form3.SetLabel(3, "");
      ClusterPhase = VoteClusterPhase(Geometry.SectorsPerCluster);
    } else {
      ClusterPhase = Geometry.ClusterAlignment == -1 ? 0 : static_cast<std::uint32_t>(Geometry.ClusterAlignment);
    }

    CancelFlag = 1;
    form3.Close();
    form2.SetFontName(LanguageFont ? LanguageFont : "");
    form2.SetCaption(LangText(24));
    form2.SetLabel(4, LangText(77));
    form2.SetLabelLeftJustified(4);
    form2.SetLabel(4, LangText(77) + SourceName);
    // Pairs of label number and language text. RunPasses builds its texts from the same numbers,
    // so the wording stays put when the values appear behind it.
    const int labels[][2] = {{1, 25}, {2, 65}, {3, 41}};
    for (const auto& [label, text] : labels) {
      form2.SetLabel(label, LangText(text));
      form2.SetLabelLeftJustified(label);
    }
    form2.SetButtonCaption(1, LangText(53));
    form2.SetButtonCaption(2, LangText(54));
    form2.Show();
    // A stop left over from the last run would otherwise end the passes at their first entry.
    RunState = rsRun;
    SavedCount = 0;
    passesBegun = true;
    RunPasses(folder);
  } catch (const std::exception& e) {
    // Whatever stopped the run, the windows come back and the user hears why.
    CancelFlag = 1;
    form3.Close();
    form2.Close();
    // Released before the message box, so the memory is not held while the user reads it.
    ReleaseUsedSectorMap();
    ClearFoundList();
    // Ended before its passes, this run saved nothing: the count left by the last run is not its.
    if (!passesBegun) SavedCount = 0;
    const std::string reason = dynamic_cast<const std::bad_alloc*>(&e) ? EOutOfMemory().Message : e.what();
    const std::string saved = LangText(27) + std::to_string(SavedCount);
    Main.SetStatusText(0, saved);
    Main.ShowMain();
    Application->MessageBox(reason + "\n" + saved, LangText(17), MB_OK);
    return;
  }

  // Reached after a stopped run too, which reports the files saved up to that point.
  form2.Close();
  ReleaseUsedSectorMap();
  const std::string text = LangText(27) + std::to_string(SavedCount);
  Application->MessageBox(text, LangText(29), MB_OK);
  Main.SetStatusText(0, text);
  Main.ShowMain();
  ClearFoundList();
}
