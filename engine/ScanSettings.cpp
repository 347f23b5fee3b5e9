/*
 * Converts between cluster sizes in bytes, combo items and sectors per cluster, and picks defaults
 * by volume size. DefaultSectorsPerCluster chooses a table or a fixed count by kind; SearchTable
 * then takes the first row whose limit lies above the last sector, so rows must stay in ascending
 * order of Limit.
 */
#include "engine/ScanSettings.h"

#include <iterator>

// Starts with AVI, ASF, MP4, 3GP, MOV, VOB, MPG and MTS set; DAT, WMV, WAV and TS are clear.
std::uint32_t TypeSelection = 0xE7A0;

const TClusterSizeRow FatClusterSizes[7] = {
    {0xFFFF, 512},    {0x1FFFF, 1024},   {0x3FFFF, 2048},   {0x7FFFF, 4096},
    {0xFFFFF, 8192},  {0x1FFFFF, 16384}, {0x3FFFFF, 32768},
};

const TClusterSizeRow Fat32ClusterSizes[6] = {
    {0x1FFFF, 512},    {0x3FFFF, 1024},    {0x7FFFF, 2048},
    {0xFFFFFF, 4096},  {0x1FFFFFF, 8192},  {0x3FFFFFF, 16384},
};

const TClusterSizeRow ExFatClusterSizes[3] = {
    {0x7FFFF, 4096},
    {0x3FFFFFF, 32768},
    {0x7FFFFFFFFF, 131072},
};

int ClusterItemIndex(std::int32_t SectorsPerCluster, std::uint32_t BytesPerSector) {
  // Widened before multiplying, so a large product does not overflow 32 bits. Eight 512-byte
  // sectors make 8 units, which is 1 << 3, item 3.
  std::int64_t units = static_cast<std::int64_t>(SectorsPerCluster) * BytesPerSector / 512;
  for (int i = 0; i < ClusterItemCount; ++i)
    if (units == (std::int64_t{1} << i)) return i;
  return 0;
}

bool ClusterItemSectors(int Index, std::uint32_t BytesPerSector, std::uint32_t& SectorsPerCluster) {
  if (Index < 0 || Index >= ClusterItemCount || BytesPerSector == 0) return false;
  SectorsPerCluster = (512u << Index) / BytesPerSector;
  return true;
}

namespace {

template <std::size_t N>
bool SearchTable(const TClusterSizeRow (&Table)[N], std::uint32_t BytesPerSector, std::int64_t LastSector,
                 std::uint32_t& SectorsPerCluster) {
  if (BytesPerSector == 0) return false;
  // The limits count 512-byte units; sectors below 512 bytes count as one unit each.
  std::int64_t unitsPerSector = BytesPerSector >= 512 ? BytesPerSector / 512 : 1;
  for (const auto& row : Table) {
    // The comparison is strict: with 512-byte sectors, last sector 65534 still gets the 512-byte
    // row of FatClusterSizes, while 65535 moves on to 1024 bytes, 2 sectors.
    if (row.Limit / unitsPerSector > LastSector) {
      SectorsPerCluster = static_cast<std::uint32_t>(row.ClusterBytes) / BytesPerSector;
      return true;
    }
  }
  return false;
}

}  // namespace

bool DefaultSectorsPerCluster(int Kind, std::uint32_t BytesPerSector, std::int64_t LastSector,
                              std::uint32_t& SectorsPerCluster) {
  switch (Kind) {
    case 0: return SearchTable(FatClusterSizes, BytesPerSector, LastSector, SectorsPerCluster);
    case 1: return SearchTable(Fat32ClusterSizes, BytesPerSector, LastSector, SectorsPerCluster);
    case 3: return SearchTable(ExFatClusterSizes, BytesPerSector, LastSector, SectorsPerCluster);
    // Fixed counts: the sector size and LastSector are not looked at.
    case 2: SectorsPerCluster = 8; return true;
    case 4: SectorsPerCluster = 1; return true;
    default: return false;
  }
}
