// SkipZip, SkipCdrZip and SkipOoxmlZip over images holding real ZIP files.
#include "engine/Carvers.h"

#include "engine/CarveSupport.h"
#include "support/ArchiveFiles.h"
#include "support/CarveFixture.h"

using namespace kit;

namespace {

using TWalker = void (*)(std::int64_t);

struct ZipWalk : CarveFixture {
  ZipWalk() : CarveFixture(800) {}
};

}  // namespace

TEST_F(ZipWalk, OneStoredEntryInThreeSectorsClaimsThemAndCompletesTheCluster) {
  TBytes data;
  PutNoise(data, 1100, 5);
  const TBytes zip = MakeZip({{"notes.txt", data}});
  ASSERT_EQ(SectorsOf(zip), 3);
  Img.Put(10, zip);
  Img.Put(100, zip);
  Open(4);
  SkipZip(100 * 512);
  ExpectClaims(100, 4);  // sectors 100-102 and the rest of their cluster
  Remap();
  Geometry.SectorsPerCluster = 1;
  for (TWalker walk : {SkipZip, SkipCdrZip, SkipOoxmlZip}) {
    Remap();
    walk(10 * 512);
    ExpectClaims(10, 3);
  }
}

TEST_F(ZipWalk, LongEntriesAreClaimedUnreadAndTheWalkFindsTheNextHeader) {
  TBytes big, small;
  PutNoise(big, 200000, 6);
  PutNoise(small, 3000, 7);
  // Extra fields and comments as writers put them; the archive comment ends a sector further on.
  const TBytes localExtra = Joined({ZipTimestampExtra(true), ZipUnixIdsExtra()});
  const TBytes centralExtra = Joined({ZipTimestampExtra(false), ZipUnixIdsExtra()});
  const TBytes zip = MakeZip({{"a.bin", big, false, false, localExtra, centralExtra, "raw frames"},
                              {"b.txt", TextBytes(9000, 3), true, false, localExtra, centralExtra},
                              {"c.bin", small, false, false, Zip64Extra(3000, 3000), {}, "stored"}},
                             std::string(600, 'm'));
  const std::int64_t n = SectorsOf(zip);
  // Two sectors of another file inside the archive; the archive runs on after them.
  std::vector<std::int64_t> at;
  for (std::int64_t s = 200; static_cast<std::int64_t>(at.size()) < n; ++s)
    if (s != 205 && s != 230) at.push_back(s);
  Img.PutSpread(at, zip);
  Open();
  MarkSector(205);
  MarkSector(230);
  // The middle of the first entry (beyond the first read window) cannot be read: only headers
  // and record ends are.
  TestHooks::AddUnreadableRange(Image, 330 * 512, 560 * 512);
  SkipZip(200 * 512);
  ExpectClaims(200, n + 2);
  EXPECT_EQ(SectorMarked(at.back() + 1), 0u);
  Remap();
  MarkSector(205), MarkSector(230);
  SkipCdrZip(200 * 512);
  EXPECT_EQ(MarkedCount(), n + 2);
  // The office walker reads every byte: the unreadable sectors roll it back.
  Remap();
  MarkSector(205), MarkSector(230);
  SkipOoxmlZip(200 * 512);
  EXPECT_EQ(MarkedCount(), 2);
  TestHooks::ClearUnreadableRanges();
  Remap();
  MarkSector(205), MarkSector(230);
  SkipOoxmlZip(200 * 512);
  EXPECT_EQ(MarkedCount(), n + 2);  // the two holes are skipped, not claimed
}

// Written once by an independent writer (zip -c -z): four entries with timestamp and Unix id
// extra fields, a comment on each, and an archive comment of 726 bytes ending in sector 10.
TEST_F(ZipWalk, ArchiveOfAnotherWriterIsClaimedWhole) {
  const TBytes zip = ReadAll(QM_TEST_FIXTURES "/archives/extras-and-comments.zip");
  ASSERT_EQ(SectorsOf(zip), 11);
  Img.Put(700, zip);
  Open();
  for (TWalker walk : {SkipZip, SkipCdrZip, SkipOoxmlZip}) {
    Remap();
    walk(700 * 512);
    ExpectClaims(700, 11);
  }
}

TEST_F(ZipWalk, OfficeAndDrawingZipsAreWalkedWhole) {
  const TBytes doc = MakeOoxml(5000), cdr = MakeCdrZip(7000);
  Img.Put(20, doc);
  Img.Put(300, cdr);
  Open();
  SkipOoxmlZip(20 * 512);
  ExpectClaims(20, SectorsOf(doc));
  Remap();
  SkipCdrZip(300 * 512);
  ExpectClaims(300, SectorsOf(cdr));
}

TEST_F(ZipWalk, HeaderInTheLastBytesOfASectorBeforeALongRecord) {
  // The second local header starts 12 bytes before a sector end and its record is 1029 bytes
  // long: part of it is held already when its body is passed, the rest ends inside sector 2.
  TBytes first, second;
  PutNoise(first, 500 - 30 - 20, 7);
  PutNoise(second, 1029 - 30 - 1, 8);
  const TBytes zip = MakeZip({{"content/riffData.cdr", first}, {"b", second}});
  ASSERT_EQ(zip[500], 'P');
  Img.Put(40, zip);
  Open();
  SkipCdrZip(40 * 512);
  ExpectClaims(40, SectorsOf(zip));
}

TEST_F(ZipWalk, ForeignSignaturesAndDataDescriptors) {
  // A foreign signature right after a record at a chosen position: an entry's data ends there.
  auto cutAt = [](std::size_t Position) {
    TBytes data;
    PutNoise(data, Position - 30 - 5, 9);
    TBytes zip = MakeZip({{"x.bin", data}, {"y.bin", data}});
    zip[Position] = 'Q';  // the second local header is no longer one
    return zip;
  };
  struct TCase {
    const char* Name;
    TBytes File;
    std::int64_t Zip, Cdr, Ooxml;  // sectors claimed, 0 for a roll-back
  };
  TBytes described;
  PutNoise(described, 3000, 10);
  const TBytes withDescriptor = MakeZip({{"content/" + std::string(80, 'd') + ".cdr", described, false, true}});
  TBytes early;
  PutNoise(early, 40, 11);
  const TBytes earlyDescriptor = MakeZip({{"e.bin", early, false, true}});
  const TCase cases[] = {
      {"foreign at 100", cutAt(100), 0, 0, 0},
      {"foreign at 101", cutAt(101), 1, 0, 0},
      // The entry's data is taken as the next record: its first bytes are no signature.
      {"descriptor after a long name", withDescriptor, 1, 0, 0},
      {"descriptor early", earlyDescriptor, 0, 0, 0},
  };
  std::int64_t at = 500;
  for (const TCase& c : cases) Img.Put(at, c.File), at += 20;
  Open();
  at = 500;
  for (const TCase& c : cases) {
    const std::pair<TWalker, std::int64_t> walks[] = {{SkipZip, c.Zip}, {SkipCdrZip, c.Cdr}, {SkipOoxmlZip, c.Ooxml}};
    for (const auto& [walk, expected] : walks) {
      Remap();
      walk(at * 512);
      EXPECT_EQ(MarkedCount(), expected) << c.Name;
    }
    at += 20;
  }
}

TEST_F(ZipWalk, WrappedLengthsAndTheOfficeRecordBound) {
  // A compressed size near 2^32 wraps the record length: 30 + 60 + (2^32 - 40) is 50, where an
  // end record stands inside the name.
  TBytes wrapped;
  Put32(wrapped, 0x04034B50);
  Put16(wrapped, 20), Put16(wrapped, 0), Put16(wrapped, 0), Put32(wrapped, 0), Put32(wrapped, 0);
  Put32(wrapped, 0xFFFFFFD8), Put32(wrapped, 0), Put16(wrapped, 60), Put16(wrapped, 0);
  PutBytes(wrapped, std::string(20, 'n'));
  Put32(wrapped, 0x06054B50);
  wrapped.resize(90 + 16, 0);
  // A length that wraps to nothing would never move on.
  TBytes zero = wrapped;
  Patch32(zero, 18, 0u - 90u);
  // Office records up to 200 MiB are believed.
  TBytes bound = MakeOoxml(100);
  Patch32(bound, 18, 0xC800000 - 30 - 19);
  TBytes over = bound;
  Patch32(over, 18, 0xC800000 - 30 - 19 + 1);
  Img.Put(60, wrapped);
  Img.Put(70, zero);
  Img.Put(80, bound);
  Img.Put(90, over);
  Open();
  for (TWalker walk : {SkipZip, SkipCdrZip, SkipOoxmlZip}) {
    Remap();
    walk(60 * 512);
    ExpectClaims(60, 1);
    Remap();
    walk(70 * 512);
    EXPECT_EQ(MarkedCount(), 0);
  }
  // The bound record is loaded (until the range ends: then it rolls back); one byte more is not.
  int labels = 0;
  TPumpHook hook([&] { ++labels; });
  Remap();
  SkipOoxmlZip(80 * 512);
  EXPECT_GT(labels, 0);
  EXPECT_EQ(MarkedCount(), 0);
  labels = 0;
  SkipOoxmlZip(90 * 512);
  EXPECT_EQ(labels, 0);
  EXPECT_EQ(MarkedCount(), 0);
}

TEST_F(ZipWalk, RangeEndAndShortReadsRollBack) {
  TBytes big;
  PutNoise(big, 6000, 12);
  const TBytes zip = MakeZip({{"a.bin", big}, {"b.bin", TextBytes(700, 4), true}});
  const std::int64_t n = SectorsOf(zip);
  Img.Put(600, zip);
  Open();
  MarkSector(599);
  const auto before = TMapScope::Snapshot();
  for (TWalker walk : {SkipZip, SkipCdrZip, SkipOoxmlZip}) {
    // The end record lies past the range end.
    RangeEnd = 600 + n - 2;
    walk(600 * 512);
    EXPECT_EQ(TMapScope::Snapshot(), before);
    // The start sector alone at the range end.
    RangeEnd = 600;
    walk(600 * 512);
    EXPECT_EQ(TMapScope::Snapshot(), before);
  }
  RangeEnd = Geometry.LastSector;
  // The last sector, which holds the central directory, cannot be read.
  TestHooks::AddUnreadableRange(Image, (599 + n) * 512, (600 + n) * 512);
  EmptyReadWindow();
  for (TWalker walk : {SkipZip, SkipCdrZip, SkipOoxmlZip}) {
    walk(600 * 512);
    EXPECT_EQ(TMapScope::Snapshot(), before);
  }
  // Not a ZIP at all.
  SkipZip(5 * 512);
  EXPECT_EQ(TMapScope::Snapshot(), before);
}
