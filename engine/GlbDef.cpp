#include "engine/GlbDef.h"

#include <cstdlib>

std::uint32_t* UsedSectorMap = nullptr;
std::int64_t UsedSectorMapLast = -1;
std::int64_t ScanSectorCount = 0;
std::vector<std::int64_t> FoundSectors;
std::vector<TSectorKind> FoundKinds;
std::int64_t FoundCapacity = 0;
std::int64_t FoundCount = 0;
std::uint32_t ClusterPhase = 0;
std::uint32_t SavedCount = 0;

bool AllocateUsedSectorMap(std::int64_t LastSector) {
  ReleaseUsedSectorMap();
  if (LastSector < 0) return false;
  const std::int64_t words = LastSector / 32 + 1;
  if (static_cast<std::uint64_t>(words) > SIZE_MAX / sizeof(std::uint32_t)) return false;
  // calloc: a map for a large disk is mostly never touched, so its pages stay unmapped zeros.
  UsedSectorMap = static_cast<std::uint32_t*>(std::calloc(static_cast<std::size_t>(words), sizeof(std::uint32_t)));
  if (!UsedSectorMap) return false;
  UsedSectorMapLast = LastSector;
  return true;
}

void ReleaseUsedSectorMap() {
  std::free(UsedSectorMap);
  UsedSectorMap = nullptr;
  UsedSectorMapLast = -1;
}

void AddFound(std::int64_t Sector, TSectorKind Kind) {
  if (FoundCount == FoundCapacity) {
    // Room only: zeroing entries not yet found would cost a pass over the whole step.
    FoundSectors.reserve(static_cast<std::size_t>(FoundCapacity + FoundGrowth));
    FoundKinds.reserve(static_cast<std::size_t>(FoundCapacity + FoundGrowth));
    FoundCapacity += FoundGrowth;
  }
  FoundSectors.push_back(Sector);
  FoundKinds.push_back(Kind);
  ++FoundCount;
}

void ClearFoundList() {
  std::vector<std::int64_t>().swap(FoundSectors);
  std::vector<TSectorKind>().swap(FoundKinds);
  FoundCapacity = 0;
  FoundCount = 0;
}
