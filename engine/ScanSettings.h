// The scan settings: the kinds to recover and the default cluster sizes.
#pragma once

#include <cstdint>

constexpr std::uint32_t tsAVI = 0x20;
constexpr std::uint32_t tsDAT = 0x40;
constexpr std::uint32_t tsASF = 0x80;
constexpr std::uint32_t tsMP4 = 0x100;
constexpr std::uint32_t ts3GP = 0x200;
constexpr std::uint32_t tsMOV = 0x400;
constexpr std::uint32_t tsWMV = 0x800;
constexpr std::uint32_t tsWAV = 0x1000;
constexpr std::uint32_t tsVOB = 0x2000;
constexpr std::uint32_t tsMPG = 0x4000;
constexpr std::uint32_t tsMTS = 0x8000;
constexpr std::uint32_t tsTS = 0x10000;

enum TLossReason : std::uint8_t { lrDeleted = 0, lrFormatted = 1, lrRepartitioned = 2 };

// The set of kinds to save; the boxes checked in the form at start.
extern std::uint32_t TypeSelection;

// A default cluster size: volumes of up to Limit 512-byte units get ClusterBytes.
struct TClusterSizeRow {
  std::int64_t Limit;
  std::int32_t ClusterBytes;
};

extern const TClusterSizeRow FatClusterSizes[7];
extern const TClusterSizeRow Fat32ClusterSizes[6];
extern const TClusterSizeRow ExFatClusterSizes[3];

// Items of the cluster-size combo: index i stands for 512 * 2^i bytes.
constexpr int ClusterItemCount = 9;

// The combo item that shows SectorsPerCluster * BytesPerSector; 0 for sizes it has no item for.
int ClusterItemIndex(std::int32_t SectorsPerCluster, std::uint32_t BytesPerSector);

// Sectors per cluster of combo item Index (0 when the cluster is smaller than a sector); false
// for an index outside the items or a sector size of 0, which leave the value as it was.
bool ClusterItemSectors(int Index, std::uint32_t BytesPerSector, std::uint32_t& SectorsPerCluster);

// The default sectors per cluster of a file-system kind (an item index of the file-system combo)
// for a volume whose last sector is LastSector. False when the kind has no default for that
// volume (a volume past its table, an unknown index): the value then stays as it was.
bool DefaultSectorsPerCluster(int Kind, std::uint32_t BytesPerSector, std::int64_t LastSector,
                              std::uint32_t& SectorsPerCluster);
