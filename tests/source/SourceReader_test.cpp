#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "support/TempDir.h"
#include "platform/Files.h"
#include "source/ByteFields.h"
#include "source/SourceReader.h"

namespace {

// Mixes the three low bytes of the offset, so that data taken from the wrong sector or window
// shows up. Offset 0 gives 0x5A, offset 512 gives 0x58 and offset 65536 gives 0x5B; with the low
// byte alone all three would be equal.
std::uint8_t PatternByte(std::int64_t Offset) {
  return static_cast<std::uint8_t>(Offset ^ (Offset >> 8) ^ (Offset >> 16) ^ 0x5A);
}

std::vector<std::uint8_t> PatternImage(std::int64_t Size) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Size));
  for (std::int64_t i = 0; i < Size; ++i) bytes[static_cast<std::size_t>(i)] = PatternByte(i);
  return bytes;
}

// The caller owns the handle and must close it. Sharing allows other readers and writers of the
// file.
THandle OpenReadOnly(const std::string& Path) {
  return CreateFileA(Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, 0);
}

// An image file opened as the source, with 512-byte sectors and the whole file as the range.
class WindowedSource : public ::testing::Test {
 protected:
  // Points the globals at a new image. The window must be emptied, or bytes held from the previous
  // source would be served as if they belonged to this one. RangeEnd is the number of the last
  // sector, not a count: 1 MiB gives 2048 sectors and so 2047. The old handle is simply
  // overwritten, so a test that calls this again closes it first.
  void Open(std::int64_t Size) {
    Path = Dir.Write("source.img", PatternImage(Size));
    SourceHandle = OpenReadOnly(Path);
    ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
    EmptyReadWindow();
    Geometry = TVolumeGeometry{};
    Geometry.BytesPerSector = 512;
    RangeEnd = Size / 512 - 1;
  }
  void SetUp() override { Open(1 << 20); }
  // The hooks and the window are global and would otherwise carry over into the next test.
  void TearDown() override {
    TestHooks::ClearUnreadableRanges();
    CloseHandle(SourceHandle);
    SourceHandle = INVALID_HANDLE_VALUE;
    EmptyReadWindow();
  }
  // Reads and checks that the delivered part is the source's bytes and the rest untouched.
  std::int32_t Read(std::int64_t Offset, std::int32_t Count) {
    // One byte more than requested, all set to a marker value, so that a write just past the end
    // of the request is noticed as well.
    std::vector<std::uint8_t> dest(static_cast<std::size_t>(Count) + 1, 0xEE);
    const std::int32_t left = ReadWindowed(dest.data(), Count, Offset);
    // ReadWindowed returns the number of bytes it did not deliver, so 0 means complete success.
    const std::int32_t delivered = Count - left;
    for (std::int32_t i = 0; i < delivered; ++i)
      if (dest[static_cast<std::size_t>(i)] != PatternByte(Offset + i)) {
        ADD_FAILURE() << "wrong byte at offset " << Offset + i;
        break;
      }
    for (std::int32_t i = delivered; i <= Count; ++i)
      if (dest[static_cast<std::size_t>(i)] != 0xEE) {
        ADD_FAILURE() << "byte past the delivered part written at " << i;
        break;
      }
    return left;
  }
  // The same through ReadWindowedInPlace: the bytes at Data are the source's; Dest is written only
  // when Data is Dest, and then as Read checks it.
  std::int32_t ReadInPlace(std::int64_t Offset, std::int32_t Count, bool& InWindow) {
    std::vector<std::uint8_t> dest(static_cast<std::size_t>(Count) + 1, 0xEE);
    const std::uint8_t* data = nullptr;
    const std::int32_t left = ReadWindowedInPlace(data, dest.data(), Count, Offset);
    // The call chooses where data points: into the window when no copy was needed, or to dest when
    // the bytes had to be put together there.
    InWindow = data != dest.data();
    if (InWindow) {
      EXPECT_EQ(left, 0);
      // The whole request must lie within the valid part of the window, not merely begin there.
      EXPECT_TRUE(data >= ReadWindow && data + Count <= ReadWindow + ReadWindowLength);
      for (std::uint8_t b : dest) EXPECT_EQ(b, 0xEE);
    }
    for (std::int32_t i = 0; i < Count - left; ++i)
      if (data[i] != PatternByte(Offset + i)) {
        ADD_FAILURE() << "wrong byte at offset " << Offset + i;
        break;
      }
    if (!InWindow) {
      for (std::int32_t i = Count - left; i <= Count; ++i) EXPECT_EQ(dest[static_cast<std::size_t>(i)], 0xEE);
    }
    return left;
  }
  TempDir Dir;
  std::string Path;
};

struct TRequest {
  std::int64_t Offset;
  std::int32_t Count;
};

// One request against a prepared window. Undelivered is the expected return value, and an empty
// WindowStart means that the window is not looked at after the probe.
struct TWindowCase {
  const char* Name;
  std::int64_t RangeEnd;             // -2: the whole 1 MiB image
  std::vector<TRequest> Before;      // requests made first, not counted
  TRequest Probe;
  std::int32_t Undelivered;
  std::uint64_t Fills;               // device reads the probe causes
  std::optional<std::int64_t> WindowStart;  // after the probe
};

// Takes the image and the checked reads from the fixture and the case from the parameter, so every
// case starts with a fresh image and an empty window.
class WindowRules : public WindowedSource, public ::testing::WithParamInterface<TWindowCase> {};

TEST_P(WindowRules, DeliversAndFillsAsTheWindowRulesSay) {
  const TWindowCase& c = GetParam();
  if (c.RangeEnd != -2) RangeEnd = c.RangeEnd;
  // These requests are checked by Read like any other. The counters are sampled after them, so
  // only the probe's device reads are compared.
  for (const TRequest& r : c.Before) Read(r.Offset, r.Count);
  const std::uint64_t reads = TestHooks::ReadFileCalls();
  const std::uint64_t seeks = TestHooks::SetFilePointerCalls();
  EXPECT_EQ(Read(c.Probe.Offset, c.Probe.Count), c.Undelivered);
  EXPECT_EQ(TestHooks::ReadFileCalls() - reads, c.Fills);
  EXPECT_EQ(TestHooks::SetFilePointerCalls() - seeks, 0u);  // a fill is one positioned read
  if (c.WindowStart) {
    EXPECT_TRUE(ReadWindowValid);
    EXPECT_EQ(ReadWindowStart, *c.WindowStart);
  }
}

// In place, the same requests give the same result with the same device reads.
TEST_P(WindowRules, InPlaceDeliversAndFillsTheSame) {
  const TWindowCase& c = GetParam();
  if (c.RangeEnd != -2) RangeEnd = c.RangeEnd;
  for (const TRequest& r : c.Before) Read(r.Offset, r.Count);
  const std::uint64_t reads = TestHooks::ReadFileCalls();
  bool inWindow = false;
  EXPECT_EQ(ReadInPlace(c.Probe.Offset, c.Probe.Count, inWindow), c.Undelivered);
  EXPECT_EQ(TestHooks::ReadFileCalls() - reads, c.Fills);
  if (c.WindowStart) {
    EXPECT_EQ(ReadWindowStart, *c.WindowStart);
  }
  // Only a request that the window it leaves does not hold whole needs the copy.
  const bool held = c.Probe.Count > 0 && c.Undelivered == 0 && ReadWindowValid && c.Probe.Offset >= ReadWindowStart &&
                    c.Probe.Offset + c.Probe.Count <= ReadWindowStart + ReadWindowLength;
  // Checked in both directions: a request the window holds must not be copied, and one it does not
  // hold must not point into it.
  EXPECT_EQ(inWindow, held);
}

// A window starts at the first missing byte, but is moved back so as not to pass the limit,
// (RangeEnd + 1) * 512, and never below 0. RangeEnd 1000 gives limit 512512 and start 446976. With
// RangeEnd 999 the limit is 512000, so a request for 4096 bytes at 511000 gets 1000 and leaves
// 3096. The long request takes three full windows, 196608 bytes, and a fourth fill for the
// remaining 3392.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowRules,
    ::testing::Values(
        TWindowCase{"CountZeroTouchesNothing", -2, {}, {4096, 0}, 0, 0, std::nullopt},
        TWindowCase{"FirstSectorFillsAtItsOffset", -2, {}, {0, 512}, 0, 1, 0},
        TWindowCase{"NextSectorComesFromTheWindow", -2, {{0, 512}}, {512, 512}, 0, 0, 0},
        TWindowCase{"RequestInsideTheWindowIsServedFromMemory", -2, {{8192, 512}}, {40960, 4096}, 0, 0, 8192},
        TWindowCase{"StraddlingTheWindowEndRefillsAtTheFirstMissingByte", -2, {{0, 512}},
                    {65536 - 256, 512}, 0, 1, 65536},
        TWindowCase{"LongRequestTakesSuccessiveFills", -2, {}, {4096, 200000}, 0, 4, 4096 + 196608},
        TWindowCase{"LastSectorOfTheRangeEndsTheWindowAtTheLimit", 1000, {}, {1000 * 512, 512}, 0, 1,
                    1001 * 512 - 65536},
        TWindowCase{"SmallRangeStartsTheWindowAtZero", 99, {}, {50 * 512, 512}, 0, 1, 0},
        TWindowCase{"AtTheLimitWithoutWindowNoDeviceAccess", 99, {}, {100 * 512, 512}, 512, 0, std::nullopt},
        TWindowCase{"PastTheLimitWithoutWindowNoDeviceAccess", 99, {}, {300000, 512}, 512, 0, std::nullopt},
        // With a limit below 64 KiB the window starts at 0 and holds bytes past the limit: served.
        TWindowCase{"WindowAtZeroServesPastASmallLimit", 99, {{0, 512}}, {50000, 4096}, 0, 0, 0},
        TWindowCase{"RequestRunningIntoTheLimitStopsThere", 999, {}, {511000, 4096}, 4096 - 1000, 1,
                    512000 - 65536},
        TWindowCase{"NegativeOffsetDeliversNothing", -2, {}, {-512, 512}, 512, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

// The limit governs fills, not what is already in memory. Offset 40000 is past the new limit but
// inside the window, so it is served; 70000 is in neither and gets nothing.
TEST_F(WindowedSource, LoweredRangeEndStillServesTheHeldWindow) {
  Read(0, 512);  // window [0, 65536)
  RangeEnd = 9;  // limit 5120
  const std::uint64_t reads = TestHooks::ReadFileCalls();
  EXPECT_EQ(Read(40000, 512), 0);
  EXPECT_EQ(TestHooks::ReadFileCalls(), reads);
  EXPECT_EQ(Read(70000, 512), 512);  // not held, past the limit
  EXPECT_EQ(TestHooks::ReadFileCalls(), reads);
}

TEST_F(WindowedSource, EmptiedWindowIsFilledAgain) {
  Read(0, 512);
  EmptyReadWindow();
  EXPECT_FALSE(ReadWindowValid);
  const std::uint64_t reads = TestHooks::ReadFileCalls();
  EXPECT_EQ(Read(512, 512), 0);
  EXPECT_EQ(TestHooks::ReadFileCalls() - reads, 1u);
  // The new window starts at the requested offset, not at the start of the old one.
  EXPECT_EQ(ReadWindowStart, 512);
}

TEST_F(WindowedSource, FailedFillReturnsWhatTheWindowDidNotDeliverAndEmptiesIt) {
  Read(0, 512);
  // The bad range begins exactly where the first window ends, so a fill at 0 stays clear of it and
  // a fill at 65536 runs into it.
  TestHooks::AddUnreadableRange(Path, 65536, 131072);
  EXPECT_EQ(Read(65536 - 256, 512), 256);  // the first 256 came from the window
  // The old window is gone even though its bytes were good, so the next read at 0 has to go to the
  // device again.
  EXPECT_FALSE(ReadWindowValid);
  EXPECT_EQ(Read(0, 512), 0);  // a fill at 0 still works
  TestHooks::ClearUnreadableRanges();
  // The failure is not remembered: the same offset reads normally once the range is readable.
  EXPECT_EQ(Read(65536, 512), 0);
}

TEST_F(WindowedSource, NoSourceLeavesTheWindowAsItWas) {
  Read(0, 512);
  // Kept so that it can be put back at the end; TearDown closes whatever SourceHandle holds, and
  // the real handle would otherwise stay open.
  const THandle source = SourceHandle;
  SourceHandle = INVALID_HANDLE_VALUE;
  // Unlike a failed fill, a missing source does not empty the window, so requests it holds can
  // still be served afterwards.
  EXPECT_EQ(Read(65536, 512), 512);
  EXPECT_TRUE(ReadWindowValid);
  EXPECT_EQ(ReadWindowStart, 0);
  EXPECT_EQ(Read(1024, 512), 0);  // still served from memory
  SourceHandle = source;
}

TEST_F(WindowedSource, SourceShorterThanTheWindowServesOnlyItsBytes) {
  // SetUp has already opened an image, whose handle Open would overwrite.
  CloseHandle(SourceHandle);
  Open(10000);
  RangeEnd = 1000;  // a range that reaches past the source's end
  // The source has 272 bytes from offset 9728 on, so 240 of the 512 remain undelivered. The window
  // keeps that short length.
  EXPECT_EQ(Read(9728, 512), 512 - (10000 - 9728));
  EXPECT_EQ(ReadWindowStart, 9728);
  EXPECT_EQ(ReadWindowLength, 10000 - 9728);
  // Past the end: nothing, and no refilling, since the short window marks where the source ends.
  const std::uint64_t reads = TestHooks::ReadFileCalls();
  EXPECT_EQ(Read(10000, 512), 512);
  EXPECT_EQ(Read(20000, 512), 512);
  EXPECT_EQ(TestHooks::ReadFileCalls(), reads);
  // Offset 0 lies before the short window, so this fills again, and the new window holds the whole
  // 10000-byte source.
  EXPECT_EQ(Read(0, 512), 0);
  EXPECT_EQ(ReadWindowLength, 10000);
}

TEST_F(WindowedSource, SequentialSectorScanReadsOncePerWindow) {
  const std::uint64_t reads = TestHooks::ReadFileCalls();
  std::uint8_t sector[512];
  // RangeEnd is itself a valid sector, hence the <=. The 2048 sectors at 128 to a window make 16
  // fills, and the last window ends exactly at the limit.
  for (std::int64_t s = 0; s <= RangeEnd; ++s) ASSERT_EQ(ReadWindowed(sector, 512, s * 512), 0);
  EXPECT_EQ(TestHooks::ReadFileCalls() - reads, static_cast<std::uint64_t>((1 << 20) / 65536));
}

// SetFilePointer uses a low half of all ones to signal failure, but the same value is also a real
// position, so the two have to be told apart. The second argument is the origin: 0 the start, 1
// the current position, 2 the end. Moving 1 on from 0x1FFFFFFFF therefore gives 0x200000000. The
// file has only 100 bytes, as positions past the end are allowed.
TEST(SeekSource, LowDwordAllOnesIsAPositionNotAFailure) {
  TempDir dir;
  const THandle h = OpenReadOnly(dir.Write("small", std::string(100, 'x')));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SeekSource(h, 0, 0xFFFFFFFFll), 0xFFFFFFFFll);
  EXPECT_EQ(SeekSource(h, 0, 0x1FFFFFFFFll), 0x1FFFFFFFFll);
  EXPECT_EQ(SeekSource(h, 1, 1), 0x200000000ll);
  EXPECT_EQ(SeekSource(h, 2, 0), 100);
  EXPECT_EQ(SeekSource(h, 0, -1), -1);
  EXPECT_EQ(SeekSource(INVALID_HANDLE_VALUE, 0, 0), -1);
  CloseHandle(h);
}

// The parts are shifted into place and joined: device 7 << 16 is 0x70000, access 1 << 14 is
// 0x4000, function 0x17 << 2 is 0x5C, and method 0 adds nothing. Together they make 0x7405C.
TEST(MakeCtlCode, ComposesTheLengthQuery) {
  EXPECT_EQ(MakeCtlCode(7, 0x17, 0, 1), 0x7405Cu);
  EXPECT_EQ(MakeCtlCode(7, 0x17, 0, 1), IOCTL_DISK_GET_LENGTH_INFO);
}

// Boot sectors as the test writes them.
std::vector<std::uint8_t> FatBoot(bool Fat32, std::uint16_t BytesPerSector, std::uint8_t SectorsPerCluster,
                                  std::uint16_t Reserved, std::uint8_t Fats, std::uint32_t FatSize,
                                  std::uint16_t RootEntries, const char* Tag, std::uint32_t TotalSectors = 0) {
  // Fields that are not set stay zero, so a total of 0 means that the sector does not state the
  // volume's size.
  std::vector<std::uint8_t> b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x3C;
  b[2] = 0x90;
  std::memcpy(&b[3], "MSWIN4.1", 8);
  PutLE16(&b[11], BytesPerSector);
  b[13] = SectorsPerCluster;
  PutLE16(&b[14], Reserved);
  b[16] = Fats;
  PutLE16(&b[17], RootEntries);
  // The total has a 16-bit field at 19 and a 32-bit one at 32, and only one is filled: 523 goes
  // into the short field, 70000 needs the long one.
  if (TotalSectors > 0xFFFF)
    PutLE32(&b[32], TotalSectors);
  else
    PutLE16(&b[19], static_cast<std::uint16_t>(TotalSectors));
  // FAT32 keeps its table size in 32 bits at 36 and its tag at 82; FAT12 and FAT16 use 16 bits at
  // 22 and a tag at 54.
  if (Fat32) {
    PutLE32(&b[36], FatSize);
    std::memcpy(&b[82], Tag, 8);
  } else {
    PutLE16(&b[22], static_cast<std::uint16_t>(FatSize));
    std::memcpy(&b[54], Tag, 8);
  }
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// The tag sits at offset 3, where FatBoot puts the name of the formatting system, and is padded
// with blanks to eight bytes.
std::vector<std::uint8_t> NtfsBoot(std::uint16_t BytesPerSector, std::uint8_t SectorsPerCluster) {
  std::vector<std::uint8_t> b(512, 0);
  std::memcpy(&b[3], "NTFS    ", 8);
  PutLE16(&b[11], BytesPerSector);
  b[13] = SectorsPerCluster;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// exFAT stores sector and cluster size as powers of two: shifts 9 and 3 mean 512 bytes and 8
// sectors. The heap offset is the sector where the clusters begin.
std::vector<std::uint8_t> ExFatBoot(std::uint8_t SectorShift, std::uint8_t ClusterShift, std::uint32_t HeapOffset) {
  std::vector<std::uint8_t> b(512, 0);
  std::memcpy(&b[3], "EXFAT   ", 8);
  PutLE32(&b[88], HeapOffset);
  b[108] = SectorShift;
  b[109] = ClusterShift;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

struct TBootCase {
  const char* Name;
  std::vector<std::uint8_t> Boot;
  bool Recognised;
  TFileSystemKind Kind;
  std::uint32_t BytesPerSector;
  std::uint32_t SectorsPerCluster;
  std::int32_t Alignment;
  std::int64_t SourceBytes = 64 << 20;  // the length of the source the boot sector opens
};

void PrintTo(const TBootCase& C, std::ostream* Os) { *Os << C.Name; }

class BootSectors : public ::testing::TestWithParam<TBootCase> {};

TEST_P(BootSectors, AreRecognisedWithTheirGeometry) {
  const TBootCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.Write("boot.img", c.Boot);
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.SourceBytes));  // sparse
  const THandle h = OpenReadOnly(path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const TVolumeGeometry sentinel{777, 12345, 33, 5, fkOther};
  DetectedGeometry = sentinel;
  Geometry = sentinel;
  EXPECT_EQ(DetectFileSystem(h, c.SourceBytes), c.Recognised);
  EXPECT_EQ(DetectedGeometry.LastSector, 12345);  // never its business
  EXPECT_EQ(Geometry.BytesPerSector, 777u);       // nor is Geometry
  if (c.Recognised) {
    EXPECT_EQ(DetectedGeometry.FileSystemKind, c.Kind);
    EXPECT_EQ(DetectedGeometry.BytesPerSector, c.BytesPerSector);
    EXPECT_EQ(DetectedGeometry.SectorsPerCluster, c.SectorsPerCluster);
    EXPECT_EQ(DetectedGeometry.ClusterAlignment, c.Alignment);
  }
  CloseHandle(h);
}

// Works on its own copy, so the sector passed in keeps its byte.
std::vector<std::uint8_t> Without(std::vector<std::uint8_t> Boot, std::size_t At) {
  Boot[At] = 0;
  return Boot;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootSectors,
    ::testing::Values(
        // 1 reserved + 2 x 245 + 32 root sectors = 523; 523 mod 64 = 11.
        TBootCase{"Fat16WorkedExample", FatBoot(false, 512, 64, 1, 2, 245, 512, "FAT16   "), true, fkFAT, 512, 64, 11},
        TBootCase{"Fat12", FatBoot(false, 512, 4, 1, 2, 9, 224, "FAT12   "), true, fkFAT, 512, 4, (1 + 18 + 14) % 4},
        TBootCase{"Fat16With128SectorsPerCluster", FatBoot(false, 512, 128, 1, 2, 245, 512, "FAT16   "), true, fkFAT,
                  512, 128, 523 % 128},
        TBootCase{"Fat16With2048ByteSectors", FatBoot(false, 2048, 4, 1, 2, 16, 512, "FAT16   "), true, fkFAT, 2048, 4,
                  (1 + 32 + 8) % 4},
        TBootCase{"Fat16ZeroSectorsPerCluster", FatBoot(false, 512, 0, 1, 2, 245, 512, "FAT16   "), false, fkFAT, 0, 0, 0},
        TBootCase{"Fat16ZeroBytesPerSector", FatBoot(false, 0, 64, 1, 2, 245, 512, "FAT16   "), false, fkFAT, 0, 0, 0},
        // 38 reserved + 2 x 1000 = 2038; 2038 mod 8 = 6.
        TBootCase{"Fat32", FatBoot(true, 512, 8, 38, 2, 1000, 0, "FAT32   "), true, fkFAT32, 512, 8, 6},
        TBootCase{"Fat32With64SectorsPerCluster", FatBoot(true, 512, 64, 32, 2, 7000, 0, "FAT32   "), true, fkFAT32,
                  512, 64, 14032 % 64},
        TBootCase{"Fat32With128SectorsPerClusterIsRefused", FatBoot(true, 512, 128, 32, 2, 7000, 0, "FAT32   "), false,
                  fkFAT32, 0, 0, 0},
        TBootCase{"Fat32ZeroBytesPerSector", FatBoot(true, 0, 8, 32, 2, 1000, 0, "FAT32   "), false, fkFAT32, 0, 0, 0},
        TBootCase{"Fat32LowerCaseTagIsNotATag", FatBoot(true, 512, 8, 32, 2, 1000, 0, "fat32   "), false, fkOther, 0, 0,
                  0},
        TBootCase{"Fat16TagWithoutTrailingBlanks", FatBoot(false, 512, 8, 1, 2, 245, 512, "FAT16\0\0\0"), false, fkOther,
                  0, 0, 0},
        // A data area that starts before the volume (negative in 32 bits) or past its end tells
        // nothing of the clusters: the alignment is undetermined, the rest is kept.
        TBootCase{"Fat32HugeFatWrapsNegative", FatBoot(true, 512, 8, 3, 2, 0x40000000u, 0, "FAT32   "), true, fkFAT32,
                  512, 8, -1},
        TBootCase{"Fat32DamagedFatSize", FatBoot(true, 512, 8, 32, 2, 0xFFFFFC1Eu, 0, "FAT32   ", 200000), true,
                  fkFAT32, 512, 8, -1},
        TBootCase{"Fat32DataPastTheVolume", FatBoot(true, 512, 8, 38, 2, 40000, 0, "FAT32   ", 70000), true, fkFAT32,
                  512, 8, -1},
        TBootCase{"Fat32DataInsideTheVolume", FatBoot(true, 512, 8, 38, 2, 1000, 0, "FAT32   ", 70000), true, fkFAT32,
                  512, 8, 6},
        TBootCase{"Fat16DataPastTheVolume", FatBoot(false, 512, 64, 1, 2, 245, 512, "FAT16   ", 523), true, fkFAT, 512,
                  64, -1},
        TBootCase{"Fat16LastSectorIsData", FatBoot(false, 512, 64, 1, 2, 245, 512, "FAT16   ", 524), true, fkFAT, 512,
                  64, 11},
        // The source's own end bounds the data area as the volume's does, whatever total the boot
        // sector states (none, or all ones): 32 reserved + 2 x 1025 = 2082, 2082 mod 8 = 2.
        TBootCase{"Fat32NoTotalDataPastTheSource", FatBoot(true, 512, 8, 32, 2, 1025, 0, "FAT32   "), true, fkFAT32,
                  512, 8, -1, 1 << 20},
        TBootCase{"Fat32AllOnesTotalDataPastTheSource",
                  FatBoot(true, 512, 8, 32, 2, 1025, 0, "FAT32   ", 0xFFFFFFFFu), true, fkFAT32, 512, 8, -1, 1 << 20},
        // 2082 whole sectors and a partial one: the data area would begin just past the last.
        TBootCase{"Fat32DataAtTheSourceEnd", FatBoot(true, 512, 8, 32, 2, 1025, 0, "FAT32   "), true, fkFAT32, 512,
                  8, -1, 2082 * 512 + 511},
        TBootCase{"Fat32DataOnTheSourceLastSector", FatBoot(true, 512, 8, 32, 2, 1025, 0, "FAT32   "), true,
                  fkFAT32, 512, 8, 2, 2083 * 512},
        // 1 + 2 x 16 + 8 root sectors = 41 sectors of 2048 bytes.
        TBootCase{"Fat16SourceCountedInItsOwnSectors", FatBoot(false, 2048, 4, 1, 2, 16, 512, "FAT16   "), true,
                  fkFAT, 2048, 4, -1, 41 * 2048},
        TBootCase{"NtfsAlignsAtZero", NtfsBoot(512, 8), true, fkNTFS, 512, 8, 0},
        TBootCase{"NtfsWith4096ByteSectors", NtfsBoot(4096, 1), true, fkNTFS, 4096, 1, 0},
        TBootCase{"NtfsWith129SectorsPerCluster", NtfsBoot(512, 129), false, fkNTFS, 0, 0, 0},
        TBootCase{"NtfsZeroBytesPerSector", NtfsBoot(0, 8), false, fkNTFS, 0, 0, 0},
        TBootCase{"ExFat256SectorsPerCluster", ExFatBoot(9, 8, 2048 + 5), true, fkExFAT, 512, 256, 5},
        TBootCase{"ExFat512SectorsPerClusterIsRefused", ExFatBoot(9, 9, 2048), false, fkExFAT, 0, 0, 0},
        TBootCase{"ExFat4096ByteSectors", ExFatBoot(12, 3, 100), true, fkExFAT, 4096, 8, 100 % 8},
        TBootCase{"ExFatShiftsTakenMod32", ExFatBoot(32 + 9, 32 + 2, 7), true, fkExFAT, 512, 4, 3},
        TBootCase{"ExFatAllOnesHeapOffset", ExFatBoot(9, 3, 0xFFFFFFFFu), true, fkExFAT, 512, 8, -1},
        TBootCase{"ExFatHeapAtTheSourceEnd", ExFatBoot(9, 3, 2048), true, fkExFAT, 512, 8, -1, 1 << 20},
        TBootCase{"ExFatHeapOnTheSourceLastSector", ExFatBoot(9, 3, 2047), true, fkExFAT, 512, 8, 7, 1 << 20},
        // 1 MiB holds 256 sectors of 4096 bytes.
        TBootCase{"ExFatSourceCountedInItsOwnSectors", ExFatBoot(12, 3, 300), true, fkExFAT, 4096, 8, -1, 1 << 20},
        TBootCase{"MissingSignature", Without(FatBoot(false, 512, 64, 1, 2, 245, 512, "FAT16   "), 511), false, fkOther,
                  0, 0, 0},
        TBootCase{"NoTag", Without(NtfsBoot(512, 8), 3), false, fkOther, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DetectFileSystem, MissingSignatureWritesNothing) {
  TempDir dir;
  std::vector<std::uint8_t> image = FatBoot(false, 512, 64, 1, 2, 245, 512, "FAT16   ");
  image[510] = 0;
  const THandle h = OpenReadOnly(dir.Write("boot.img", image));
  const TVolumeGeometry sentinel{777, 12345, 33, 5, fkOther};
  DetectedGeometry = sentinel;
  EXPECT_FALSE(DetectFileSystem(h, 512));
  EXPECT_EQ(DetectedGeometry.BytesPerSector, 777u);
  EXPECT_EQ(DetectedGeometry.SectorsPerCluster, 33u);
  EXPECT_EQ(DetectedGeometry.ClusterAlignment, 5);
  EXPECT_EQ(DetectedGeometry.FileSystemKind, fkOther);
  CloseHandle(h);
}

TEST(DetectFileSystem, ShortSourceOrBadHandleIsNotRecognised) {
  TempDir dir;
  // The signature at 510 would be there if the rest of the buffer were left from a valid sector.
  std::vector<std::uint8_t> image = FatBoot(false, 512, 64, 1, 2, 245, 512, "FAT16   ");
  image.resize(511);
  const THandle h = OpenReadOnly(dir.Write("short.img", image));
  EXPECT_FALSE(DetectFileSystem(h, 511));
  CloseHandle(h);
  EXPECT_FALSE(DetectFileSystem(INVALID_HANDLE_VALUE, 0));
}

TEST(DetectFileSystem, ReadsFromTheStartWhateverThePosition) {
  TempDir dir;
  std::vector<std::uint8_t> image = NtfsBoot(512, 8);
  image.resize(8192, 0);
  const THandle h = OpenReadOnly(dir.Write("boot.img", image));
  SeekSource(h, 0, 4096);
  EXPECT_TRUE(DetectFileSystem(h, 8192));
  CloseHandle(h);
}

// A partition stand-in: a loop device over a small image, opened read-only like the program does.
TEST(LoopPartition, LengthQueryDetectionAndWindowedReads) {
  TempDir dir;
  std::vector<std::uint8_t> image = PatternImage(4 << 20);
  const std::vector<std::uint8_t> boot = FatBoot(false, 512, 64, 1, 2, 245, 512, "FAT16   ");
  std::copy(boot.begin(), boot.end(), image.begin());
  const std::string path = dir.Write("part.img", image);
  LoopDevice loop(path);
  if (loop.Device().empty()) GTEST_SKIP() << "no loop device: " << loop.Reason();

  const THandle h = OpenReadOnly(loop.Device());
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << loop.Device();
  GET_LENGTH_INFORMATION info{};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(h, MakeCtlCode(7, 0x17, 0, 1), nullptr, 0, &info, sizeof info, &got, nullptr));
  EXPECT_EQ(info.Length, 4 << 20);
  EXPECT_EQ(got, sizeof info);

  DetectedGeometry = TVolumeGeometry{};
  EXPECT_TRUE(DetectFileSystem(h, info.Length));
  EXPECT_EQ(DetectedGeometry.FileSystemKind, fkFAT);
  EXPECT_EQ(DetectedGeometry.ClusterAlignment, 11);

  SourceHandle = h;
  EmptyReadWindow();
  Geometry = TVolumeGeometry{};
  Geometry.BytesPerSector = 512;
  RangeEnd = (4 << 20) / 512 - 1;
  std::vector<std::uint8_t> dest(512);
  const std::int64_t last = RangeEnd * 512;
  EXPECT_EQ(ReadWindowed(dest.data(), 512, last), 0);
  EXPECT_EQ(ReadWindowStart, (4 << 20) - 65536);
  EXPECT_TRUE(std::equal(dest.begin(), dest.end(), image.begin() + last));
  EXPECT_EQ(ReadWindowed(dest.data(), 512, 1 << 20), 0);
  EXPECT_TRUE(std::equal(dest.begin(), dest.end(), image.begin() + (1 << 20)));
  SourceHandle = INVALID_HANDLE_VALUE;
  EmptyReadWindow();
  CloseHandle(h);
}

}  // namespace
