// SkipJpeg, SkipBmp and SkipPng over images holding real pictures: the exact sectors they claim.
#include "engine/Carvers.h"

#include "engine/CarveSupport.h"
#include "support/CarveFixture.h"
#include "support/PictureFiles.h"

#include <algorithm>

using namespace kit;
using namespace pics;

namespace {

TSectors Join(TSectors A, const TSectors& B) {
  A.insert(A.end(), B.begin(), B.end());
  std::sort(A.begin(), A.end());
  return A;
}

// A JPEG without its end marker.
TBytes OpenJpeg(std::size_t ScanBytes) {
  TBytes j = MakeJpeg(0, ScanBytes);
  j.resize(j.size() - 2);
  return j;
}

struct PictureWalk : CarveFixture {};

}  // namespace

TEST_F(PictureWalk, JpegInOneSectorClaimsItAndTheRestOfItsCluster) {
  const TBytes jpeg = MakeJpeg(0, 150);
  ASSERT_LT(jpeg.size(), 512u);
  TImage img(40);
  img.Put(10, jpeg);
  img.Put(21, jpeg);
  Open(img, 4);
  SkipJpeg(10 * 512);
  SkipJpeg(21 * 512);
  EXPECT_EQ(MarkedSectors(), (TSectors{10, 11, 21, 22, 23}));
  // A second walk of a claimed start does nothing.
  const auto before = TMapScope::Snapshot();
  SkipJpeg(21 * 512);
  EXPECT_EQ(TMapScope::Snapshot(), before);
}

TEST_F(PictureWalk, JpegContinuesOverTheNextFreeSectors) {
  for (const std::uint32_t sectorBytes : {512u, 2048u}) {
    SCOPED_TRACE(sectorBytes);
    const TBytes jpeg = MakeJpeg(3000, 60000, 7);
    const std::int64_t n = SectorsOf(jpeg, sectorBytes);
    const TSectors taken = {103, 104, 110};
    TImage img(100 + n + 40, sectorBytes);
    const TSectors at = Range(100, 100 + n + 2, taken);
    img.PutSpread(at, jpeg);
    Open(img);
    for (std::int64_t s : taken) MarkSector(s);
    SkipJpeg(100 * sectorBytes);
    EXPECT_EQ(MarkedSectors(), Range(100, 100 + n + 2));
  }
}

TEST_F(PictureWalk, JpegEndMarkerSplitOverTwoSectors) {
  TBytes jpeg = OpenJpeg(900);
  while ((jpeg.size() + 1) % 512 != 0) jpeg.push_back(0x11);
  jpeg.push_back(0xFF);  // the last byte of a sector
  jpeg.push_back(0xD9);  // the first byte of the next
  // A sector ending D9 FF: the next search starts again at that D9 with no FF pending.
  TBytes later = OpenJpeg(900);
  while ((later.size() + 2) % 512 != 0) later.push_back(0x11);
  later.insert(later.end(), {0xD9, 0xFF, 0x00});
  later.resize(later.size() + 700, 0x22);
  later.insert(later.end(), {0xFF, 0xD9});
  TImage img(40);
  img.Put(5, jpeg);
  img.Put(20, later);
  Open(img);
  SkipJpeg(5 * 512);
  SkipJpeg(20 * 512);
  EXPECT_EQ(MarkedSectors(), Join(Range(5, 5 + SectorsOf(jpeg) - 1), Range(20, 20 + SectorsOf(later) - 1)));
}

TEST_F(PictureWalk, JpegFailuresGiveEverySectorBack) {
  const TBytes big = MakeJpeg(2000, 20000, 3);
  const std::int64_t n = SectorsOf(big);
  TBytes length2 = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xDA, 0, 8, 0xFF, 0xD9};
  TBytes length1 = length2;
  length1[5] = 1;
  TBytes notFF = MakeJpeg(0, 100);
  notFF[20] = 0x00;  // where the marker after APP0 begins
  ASSERT_EQ(notFF[21], 0xDB);
  const TBytes notJpeg = {0xFF, 0xD8, 0x00, 0xE0};
  struct TCase {
    const char* Name;
    TBytes File;
    std::int64_t RangeEndAfter;  // sectors after the start, or -1
    std::int64_t Unreadable;     // sector after the start, or -1
  };
  const std::vector<TCase> cases = {
      {"segment length 2", length2, -1, -1},          {"segment length 1", length1, -1, -1},
      {"marker byte not FF", notFF, -1, -1},          {"no FF D8 FF", notJpeg, -1, -1},
      {"range end inside the scan", big, n - 2, -1},  {"range end on the start sector", big, 0, -1},
      {"short read inside the scan", big, -1, n / 2}, {"scan without end", OpenJpeg(20000), -1, -1},
  };
  constexpr std::int64_t Spacing = 200;  // sectors between the cases
  TImage img(static_cast<std::int64_t>(cases.size()) * Spacing + 10);
  for (std::size_t i = 0; i < cases.size(); ++i) img.Put(static_cast<std::int64_t>(i) * Spacing + 1, cases[i].File);
  Open(img);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    const std::int64_t start = static_cast<std::int64_t>(i) * Spacing + 1;
    MarkSector(start + 2);  // another file's sector inside the span
    const auto before = TMapScope::Snapshot();
    RangeEnd =
        cases[i].RangeEndAfter >= 0 ? start + cases[i].RangeEndAfter : (static_cast<std::int64_t>(i) + 1) * Spacing;
    if (cases[i].Unreadable >= 0) {
      TestHooks::AddUnreadableRange(Image, (start + cases[i].Unreadable) * 512,
                                    (start + cases[i].Unreadable + 1) * 512);
      EmptyReadWindow();
    }
    SkipJpeg(start * 512);
    EXPECT_EQ(TMapScope::Snapshot(), before);
  }
}

TEST_F(PictureWalk, JpegIsLookedAtWithin32MiB) {
  // With 512-byte sectors the search of the 65,537th sector is the last.
  const TBytes head = OpenJpeg(300);
  for (const std::int64_t endSector : {65536, 65537}) {
    SCOPED_TRACE(endSector);
    OpenSparse(65600 * 512, {{0, head}, {endSector * 512 + 100, {0xFF, 0xD9}}});
    SkipJpeg(0);
    EXPECT_EQ(MarkedCount(), endSector == 65536 ? 65537 : 0);
  }
  // Header segments reaching past 32 MiB are no picture's, even with an end marker after them.
  std::vector<std::pair<std::int64_t, TBytes>> pieces = {{0, {0xFF, 0xD8}}};
  std::int64_t at = 2;
  for (; at < 0x2000000 + 100000; at += 65537) pieces.push_back({at, {0xFF, 0xE2, 0xFF, 0xFF}});
  pieces.push_back({at, {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0, 0x12, 0x34, 0xFF, 0xD9}});
  OpenSparse(70000 * 512, pieces);
  SkipJpeg(0);
  EXPECT_EQ(MarkedCount(), 0);
}

TEST_F(PictureWalk, BmpClaimsItsSizeUnread) {
  struct TCase {
    std::uint32_t Size, Reserved;
    std::int64_t Claimed;
  };
  const std::vector<TCase> cases = {
      {600, 0, 2},        {512, 0, 1}, {513, 0, 2},           {58, 0, 1}, {57, 0, 1}, {104857601, 0, 1},
      {0xFFFFFFFF, 0, 1}, {600, 1, 0}, {5000, 0x00010000, 0},
  };
  TImage img(static_cast<std::int64_t>(cases.size()) * 10 + 10);
  for (std::size_t i = 0; i < cases.size(); ++i)
    img.Put(static_cast<std::int64_t>(i) * 10, MakeBmp(cases[i].Size, cases[i].Reserved));
  Open(img);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Size);
    const std::int64_t before = MarkedCount();
    SkipBmp(static_cast<std::int64_t>(i) * 10 * 512);
    EXPECT_EQ(MarkedCount() - before, cases[i].Claimed);
  }
}

TEST_F(PictureWalk, BmpAroundClaimedSectorsAndCutByRangeEnd) {
  TImage img(100);
  img.Put(50, MakeBmp(5000));  // 10 sectors
  img.Put(80, MakeBmp(20000));
  Open(img);
  MarkSector(52);
  SkipBmp(50 * 512);
  EXPECT_EQ(MarkedSectors(), Range(50, 60));
  RangeEnd = 85;
  SkipBmp(80 * 512);
  EXPECT_EQ(MarkedSectors(), Join(Range(50, 60), Range(80, 85)));
}

TEST_F(PictureWalk, BmpOf100MiBClaims204800SectorsUnread) {
  OpenSparse((204800 + 20) * 512, {{512 * 3, MakeBmp(104857600)}});
  // Past the start sector's read window nothing can be read.
  TestHooks::AddUnreadableRange(Image, 200 * 512, 204000 * 512);
  SkipBmp(3 * 512);
  EXPECT_EQ(MarkedCount(), 204800);
  EXPECT_NE(SectorMarked(3 + 204799), 0u);
  EXPECT_EQ(SectorMarked(3 + 204800), 0u);
}

TEST_F(PictureWalk, PngLongChunkIsClaimedUnread) {
  // IDAT of 10,000 bytes after IHDR and gAMA: 18 sectors inside the chunk are claimed unread and
  // the chunk after it is still found.
  const TBytes png = MakePng(10000);
  const std::int64_t n = SectorsOf(png);
  ASSERT_EQ(n, 20);
  // IDAT of 200,000 bytes: the sectors claimed unread lie beyond the start sector's read window.
  const TBytes large = MakePng(200000, nullptr, 2);
  const std::int64_t m = SectorsOf(large);
  TImage img(100 + m + 200);  // room after it, so no read window reaches back
  img.PutSpread(Range(30, 30 + n, {35}), png);
  img.Put(100, large);
  Open(img);
  MarkSector(35);
  SkipPng(30 * 512);
  EXPECT_EQ(MarkedSectors(), Range(30, 50));
  TestHooks::AddUnreadableRange(Image, (100 + 130) * 512, (100 + m - 5) * 512);
  SkipPng(100 * 512);
  EXPECT_EQ(MarkedSectors(), Join(Range(30, 50), Range(100, 100 + m - 1)));
}

TEST_F(PictureWalk, PngAndBmpOn2048ByteSectors) {
  // IDAT of 10,000 bytes: three sectors claimed unread, the fourth holds the chunk's end.
  const TBytes png = MakePng(10000);
  TImage img(40, 2048);
  img.PutSpread(Range(10, 15, {12}), png);
  img.Put(30, MakeBmp(5000));
  Open(img);
  MarkSector(12);
  SkipPng(10 * 2048);
  EXPECT_EQ(MarkedSectors(), Range(10, 15));
  SkipBmp(30 * 2048);
  EXPECT_EQ(MarkedSectors(), Join(Range(10, 15), Range(30, 32)));
}

TEST_F(PictureWalk, PngChunkRulesAndRangeEnd) {
  // A PNG of 1,538 bytes: the IEND chunk's CRC runs into its fourth sector.
  const TBytes cutInEnd = MakePng(1465);
  ASSERT_EQ(cutInEnd.size(), 3u * 512 + 2);
  TBytes lowerCase = MakePng(3000);
  // The IDAT chunk's header is at 49: signature 8, IHDR 25, gAMA 16.
  ASSERT_EQ(std::memcmp(lowerCase.data() + 53, "IDAT", 4), 0);
  std::memcpy(lowerCase.data() + 53, "idat", 4);
  TBytes wrap = MakePng(3000);
  for (int i = 0; i < 4; ++i) wrap[49 + i] = 0xFF;
  struct TCase {
    const char* Name;
    TBytes File;
    std::int64_t RangeEndAfter;  // sectors after the start, or -1
    std::int64_t Unreadable;     // sector after the start, or -1
    std::int64_t Claimed;        // 0: rolled back
  };
  const std::vector<TCase> cases = {
      {"IEND CRC past the range end", cutInEnd, 2, -1, 3},
      {"whole", cutInEnd, -1, -1, 4},
      {"tEXt chunk", MakePng(3000, "tEXt"), -1, -1, 0},
      {"type compared case-sensitively", lowerCase, -1, -1, 0},
      {"data length 999,996", MakePng(999996), -1, -1, SectorsOf(MakePng(999996))},
      {"data length 999,997", MakePng(999997), -1, -1, 0},
      {"data length FFFFFFFF", wrap, -1, -1, 0},
      {"range end among the unread sectors", MakePng(10000), 10, -1, 0},
      {"range end on the IDAT's last sector", MakePng(10000), 18, -1, 0},
      {"short read of the IDAT's last sector", MakePng(10000), -1, 19, 0},
      {"short read of the start sector", MakePng(100), -1, 0, 0},
  };
  constexpr std::int64_t Spacing = 2100;
  TImage img(static_cast<std::int64_t>(cases.size()) * Spacing);
  for (std::size_t i = 0; i < cases.size(); ++i) img.Put(static_cast<std::int64_t>(i) * Spacing, cases[i].File);
  Open(img);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    const std::int64_t start = static_cast<std::int64_t>(i) * Spacing;
    RangeEnd = cases[i].RangeEndAfter >= 0 ? start + cases[i].RangeEndAfter : Geometry.LastSector;
    if (cases[i].Unreadable >= 0) {
      TestHooks::AddUnreadableRange(Image, (start + cases[i].Unreadable) * 512,
                                    (start + cases[i].Unreadable + 1) * 512);
      EmptyReadWindow();
    }
    const std::int64_t before = MarkedCount();
    SkipPng(start * 512);
    EXPECT_EQ(MarkedCount() - before, cases[i].Claimed);
    if (cases[i].Claimed) {
      EXPECT_NE(SectorMarked(start + cases[i].Claimed - 1), 0u);
      EXPECT_EQ(SectorMarked(start + cases[i].Claimed), 0u);
    }
  }
}

TEST_F(PictureWalk, PngHoldsAtMost100MiB) {
  // Chunks shorter than two sectors are held whole. From sector 1 the IEND chunk ends exactly at
  // 100 MiB; from sector 0 a first chunk whose end holds that PNG's signature leads into the same
  // chunks, 512 bytes later.
  constexpr std::size_t Bound = 0x6400000;
  {
    const TBytes signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    TBytes b = signature;
    PutBE32(b, 500);
    PutText(b, "IDAT", 4);
    b.resize(512, 0);
    b.insert(b.end(), signature.begin(), signature.end());
    const TBytes idat(1016, 0x5A);
    while (b.size() + 1028 <= 512 + Bound - 12 - 552) PutChunk(b, "IDAT", idat);
    PutChunk(b, "IEND", TBytes(552, 0));
    ASSERT_EQ(b.size(), 512 + Bound);
    OpenSparse(static_cast<std::int64_t>(b.size()) + 4 * 512, {{0, b}});
  }
  SkipPng(512);
  ExpectClaims(1, Bound / 512);
  Remap();
  SkipPng(0);
  EXPECT_EQ(MarkedCount(), 0);
}

// What lies before a JPEG tells a video's frame from a photo: the frame is given back whole to
// the video's carve, leaving the map as it was; a photo is claimed as always.
TEST_F(PictureWalk, JpegThatIsAVideosFrameIsGivenBack) {
  const TBytes jpeg = MakeJpeg(0, 3000, 8);
  const auto length = static_cast<std::uint32_t>(jpeg.size());
  // An AVI stream chunk's header in the last 8 bytes of the sector before the JPEG.
  auto chunk = [](const char* Id, std::uint32_t Size) {
    TBytes b(504, 0x41);
    kit::PutTag(b, Id);
    kit::Put32(b, Size);
    return b;
  };
  // A QuickTime file from sector 0: ftyp, an mdat that holds the JPEG at sector 2, then After.
  // A damaged one's mdat ends MdatEnd bytes into the JPEG, where a box header lies.
  auto quickTime = [&](const char* After, std::size_t MdatEnd = 0) {
    TBytes b;
    PutBE32(b, 20);
    PutText(b, "ftypqt  \0\0\2\0qt  ", 16);
    const std::size_t mdat = b.size();
    b.resize(1024, 0x33);
    std::memcpy(b.data() + mdat + 4, "mdat", 4);
    b.insert(b.end(), jpeg.begin(), jpeg.end());
    b.resize(b.size() + 40, 0x33);
    const std::size_t end = MdatEnd ? 1024 + MdatEnd : b.size();
    if (MdatEnd) std::memcpy(b.data() + end, "\0\0\0\x10" "free", 8);
    const TBytes size = {0, 0, static_cast<std::uint8_t>((end - mdat) >> 8), static_cast<std::uint8_t>(end - mdat)};
    std::memcpy(b.data() + mdat, size.data(), 4);
    PutBE32(b, 800);
    PutText(b, After, 4);
    b.resize(b.size() + 792, 0);
    return b;
  };
  struct TCase {
    const char* Name;
    TBytes Before;        // up to sector 2, where the JPEG follows; or a QuickTime file from sector 0
    bool QuickTimeFound;  // the scan found the QuickTime file's start at sector 0
    bool Frame;
    bool ZipFound = false;  // and a ZIP's start at sector 1, between it and the JPEG
  };
  const TCase cases[] = {
      {"video chunk that holds it", chunk("00dc", length), false, true},
      {"uncompressed-video chunk, larger", chunk("01db", length + 100), false, true},
      {"audio chunk", chunk("01wb", length), false, false},
      {"video chunk too small for it", chunk("00dc", length - 1), false, false},
      {"QuickTime media data followed by moov", quickTime("moov"), true, true},
      {"the same, its start not found", quickTime("moov"), false, false},
      {"QuickTime media data followed by no box", quickTime("jpeg"), true, false},
      {"QuickTime media data that ends inside it", quickTime("moov", 1000), true, false},
      {"QuickTime media data, a ZIP found inside", quickTime("moov"), true, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TImage img(40);
    img.Put(2 - static_cast<std::int64_t>(c.Before.size() <= 512 ? 1 : 2), c.Before);
    if (c.Before.size() <= 512) img.Put(2, jpeg);
    if (c.ZipFound) std::memcpy(img.Bytes.data() + 512, "PK\3\4", 4);
    Open(img);
    if (c.QuickTimeFound) AddFound(0, skMOV);
    if (c.ZipFound) AddFound(1, skZIP);
    AddFound(2, skJPEGApp);
    MarkSector(1);  // another file's sector before it
    const auto before = TMapScope::Snapshot();
    SkipJpeg(2 * 512);
    ClearFoundList();
    if (c.Frame) {
      EXPECT_EQ(TMapScope::Snapshot(), before);
    } else {
      EXPECT_EQ(MarkedSectors(), Join({1}, Span(2, SectorsOf(jpeg))));
    }
  }
}

// A QuickTime clip whose moov comes first (tests/fixtures/media): its sample table says where its
// frames begin. Its frame at byte 45,056 is given back; a photo written over its media data at a
// place where no sample begins is claimed.
TEST_F(PictureWalk, JpegInsideAQuickTimeFileIsAFrameOnlyWhereASampleBegins) {
  const TBytes clip = ReadAll(std::string(QM_TEST_FIXTURES) + "/media/mjpeg-pcm-moov-first.mov");
  ASSERT_GT(clip.size(), 45056u + 512u);
  const TBytes photo = MakeJpeg(0, 3000, 8);
  TImage img(SectorsOf(clip) + 10);
  img.Put(1, clip);
  img.Put(1 + 20, photo);
  Open(img);
  AddFound(1, skMOV);
  SkipJpeg((1 + 45056 / 512) * 512);
  EXPECT_EQ(MarkedCount(), 0);
  SkipJpeg((1 + 20) * 512);
  EXPECT_EQ(MarkedSectors(), Span(1 + 20, SectorsOf(photo)));
  ClearFoundList();
}
