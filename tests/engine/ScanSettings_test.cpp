#include "engine/ScanSettings.h"

#include <gtest/gtest.h>

TEST(ScanSettings, StartSelectionMatchesTheCheckedBoxes) {
  EXPECT_EQ(TypeSelection, tsAVI | tsASF | tsMP4 | ts3GP | tsMOV | tsVOB | tsMPG | tsMTS);
}

TEST(ScanSettings, ClusterItemForASize) {
  struct Case {
    std::int32_t Sectors;
    std::uint32_t Bytes;
    int Item;
  } cases[] = {
      {1, 512, 0},  {2, 512, 1},   {16, 512, 4}, {256, 512, 8},
      {3, 512, 0},  // 1.5 KiB is no item
      {0, 512, 0},  {512, 512, 0},  // 256 KiB is past the items
      {1, 2048, 2}, {64, 2048, 8},  {-1, 512, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClusterItemIndex(c.Sectors, c.Bytes), c.Item) << c.Sectors << " x " << c.Bytes;
}

TEST(ScanSettings, SectorsOfAClusterItem) {
  std::uint32_t spc = 99;
  EXPECT_TRUE(ClusterItemSectors(8, 512, spc));
  EXPECT_EQ(spc, 256u);
  EXPECT_TRUE(ClusterItemSectors(1, 2048, spc));  // 1 KiB clusters on 2 KiB sectors
  EXPECT_EQ(spc, 0u);
  spc = 7;
  EXPECT_FALSE(ClusterItemSectors(-1, 512, spc));
  EXPECT_FALSE(ClusterItemSectors(9, 512, spc));
  EXPECT_FALSE(ClusterItemSectors(0, 0, spc));
  EXPECT_EQ(spc, 7u);
}

TEST(ScanSettings, DefaultSectorsPerClusterByKindAndVolume) {
  struct Case {
    int Kind;
    std::uint32_t Bytes;
    std::int64_t LastSector;
    bool Found;
    std::uint32_t Sectors;
  } cases[] = {
      {0, 512, 65534, true, 1},                // FAT, exactly 65,535 sectors
      {0, 512, 65535, true, 2},                // one more: 1 KiB
      {0, 512, 4194303, false, 5},             // past the FAT table
      {1, 512, 20971519, true, 16},            // FAT32 of 10 GiB: 8K
      {1, 512, 134217727, false, 5},           // FAT32 of 64 GiB keeps the value
      {3, 512, 1048575999, true, 256},         // exFAT of 500 GiB: 128K
      {3, 512, 0x7FFFFFFFFF, false, 5},        // past the exFAT table
      {0, 2048, 16382, true, 0},               // 2048-byte sectors count four times fewer
      {0, 2048, 16383, true, 0},               // 1 KiB on 2 KiB sectors is still 0
      {1, 2048, 100000, true, 1},              // 2 KiB clusters
      {2, 512, 123, true, 8},                  // NTFS
      {4, 512, 123, true, 1},                  // OTHER
      {5, 512, 123, false, 5},  {-1, 512, 123, false, 5},
  };
  for (const auto& c : cases) {
    std::uint32_t spc = 5;
    EXPECT_EQ(DefaultSectorsPerCluster(c.Kind, c.Bytes, c.LastSector, spc), c.Found)
        << "kind " << c.Kind << " last " << c.LastSector;
    EXPECT_EQ(spc, c.Sectors) << "kind " << c.Kind << " last " << c.LastSector;
  }
}

TEST(ScanSettings, OddSectorSizesNeverDivideByZero) {
  std::uint32_t spc = 5;
  EXPECT_FALSE(DefaultSectorsPerCluster(0, 0, 100, spc));
  EXPECT_TRUE(DefaultSectorsPerCluster(0, 256, 100, spc));  // counted as 512-byte units
  EXPECT_EQ(spc, 2u);
}
