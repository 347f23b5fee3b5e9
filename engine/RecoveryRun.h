// The recovery run: input checks, the signature scan, the cluster-phase vote and the three
// carving passes, seen through the main window's face and the two progress dialogs.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Classifier.h"
#include "engine/RunUi.h"

// The start button's run over the open source.
void RunRecovery(TMainView& Main);

// How a found-list entry is handed on in one pass.
enum class TDispatchRule : std::uint8_t {
  SaveOrClaim,   // Carver(folder, Extension) when TypeSelection holds Bit, else claim-only
  SaveOrNone,    // Carver(folder, Extension) when TypeSelection holds Bit, else no call
  ClaimOnly,     // Carver in claim-only mode, always
  Folder,        // FolderCarver(folder): the carver picks its extension and mode itself
  Walker,        // Walker(offset)
  FatDirectory,  // the run marks the sector and the rest of its cluster
};

using TCarverRoutine = void (*)(const std::string& Folder, const std::string& Extension, std::int64_t Offset);
using TFolderCarverRoutine = void (*)(const std::string& Folder, std::int64_t Offset);
using TWalkerRoutine = void (*)(std::int64_t Offset);

// One row of the dispatch table: in pass Pass (0 = A, 1 = B, 2 = C), an entry of Kind goes to the
// routine by Rule; of the three routine fields only the one the rule uses is set.
struct TDispatchEntry {
  TSectorKind Kind;
  std::uint8_t Pass;
  TDispatchRule Rule;
  TCarverRoutine Carver = nullptr;
  TFolderCarverRoutine FolderCarver = nullptr;
  TWalkerRoutine Walker = nullptr;
  const char* Extension = "";
  std::uint32_t Bit = 0;
};

// The table the passes use, and how many rows it has.
const TDispatchEntry* DispatchTable(std::size_t& Count);

// Hands one entry on as its row says; the run calls this for every entry of every pass.
void DispatchEntry(int Pass, TSectorKind Kind, std::int64_t Sector, const std::string& Folder);

// The cluster-phase vote over the found list: the phase with the largest weighted vote; entries
// off that phase are dropped. Used when the alignment is undetermined and clusters hold more
// than one sector.
std::uint32_t VoteClusterPhase(std::uint32_t SectorsPerCluster);

// A signed 64-bit decimal, or -1 when the text is not one.
std::int64_t RangeTextToSector(const std::string& Text);
