// The recovery run's shared data: the used-sector map, the found list and the run's counters.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Classifier.h"

// One bit per sector of the source, sectors 0 to UsedSectorMapLast; null between runs.
extern std::uint32_t* UsedSectorMap;
// The last sector the map covers (-1 when there is no map).
extern std::int64_t UsedSectorMapLast;

// Allocates a zeroed map for sectors 0 to LastSector; false when the memory cannot be had.
bool AllocateUsedSectorMap(std::int64_t LastSector);
void ReleaseUsedSectorMap();

// The range's sector count, the total of the scan's percentage.
extern std::int64_t ScanSectorCount;

// The found list: parallel arrays in increasing sector order, FoundCount entries long with room
// for FoundCapacity. Sector numbers are 64-bit, so a source beyond 2^32 sectors is carved from
// the right sectors.
extern std::vector<std::int64_t> FoundSectors;
extern std::vector<TSectorKind> FoundKinds;
extern std::int64_t FoundCapacity;
extern std::int64_t FoundCount;
constexpr std::int64_t FoundGrowth = 1000000;

// Appends one entry, growing both arrays by FoundGrowth when full (std::bad_alloc when it cannot).
void AddFound(std::int64_t Sector, TSectorKind Kind);
void ClearFoundList();

// The sector residue of cluster starts for the carving passes.
extern std::uint32_t ClusterPhase;
// Files saved in the current run.
extern std::uint32_t SavedCount;
