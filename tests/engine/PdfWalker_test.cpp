// SkipPdf over images holding real PDF documents.
#include "engine/Carvers.h"

#include "engine/CarveSupport.h"
#include "support/ArchiveFiles.h"
#include "support/CarveFixture.h"

using namespace kit;

namespace {

struct PdfWalk : CarveFixture {
  PdfWalk() : CarveFixture(1000) {}
};

// A document of FillBytes filler whose trailer Tail replaces "startxref" EOL offset EOL "%%EOF" EOL.
TBytes PdfWithTail(std::size_t FillBytes, const std::string& Tail) {
  TBytes b = MakePdf(FillBytes);
  const std::string end = "startxref\r\n";
  std::size_t at = b.size();
  while (std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + end.size())) != end) --at;
  b.resize(at);
  PutBytes(b, Tail);
  return b;
}

}  // namespace

TEST_F(PdfWalk, DocumentEndsAfterItsTrailerAndSectorsLookedAtBeyondAreGivenBack) {
  // Ends exactly at a sector end: the next sector is loaded to look at its first byte, then given
  // back.
  TBytes doc = MakePdf(2000);
  const std::size_t pad = 512 - doc.size() % 512;
  doc = MakePdf(2000 + pad);
  ASSERT_EQ(doc.size() % 512, 0u);
  const std::int64_t n = SectorsOf(doc);
  std::vector<std::int64_t> at;
  for (std::int64_t s = 100; static_cast<std::int64_t>(at.size()) < n; ++s)
    if (s != 102) at.push_back(s);
  Img.PutSpread(at, doc);
  Img.Put(at.back() + 1, TBytes(512, 0));
  Open();
  MarkSector(102);
  SkipPdf(100 * 512);
  ExpectClaims(100, n + 1);
  EXPECT_EQ(SectorMarked(at.back() + 1), 0u);
  // With clusters of 4 the given-back sector is marked again when it lies in the last cluster.
  Remap();
  Geometry.SectorsPerCluster = 4;
  MarkSector(102);
  SkipPdf(100 * 512);
  const std::int64_t last = at.back();
  EXPECT_EQ(SectorMarked(last + 1) != 0, (last + 1) % 4 != 0);
  EXPECT_EQ(MarkedCount(), (last / 4 + 1) * 4 - 100);
}

TEST_F(PdfWalk, TrailerRules) {
  struct TCase {
    const char* Name;
    TBytes File;
    std::int64_t Claims;  // 0: no trailer seen, the walk runs to the range end and rolls back
  };
  const TBytes plain = MakePdf(1500);
  // An incremental update that starts with its cross-reference table goes on to its trailer.
  TBytes update = plain;
  PutBytes(update, "xref\r\n0 1\r\n0000000000 65535 f\r\ntrailer\r\n<< /Size 3 /Prev 1 >>\r\n");
  PutBytes(update, std::string(900, ' ') + "\r\nstartxref\r\n2400\r\n%%EOF\n");
  // One that starts with an object is not followed.
  TBytes object = plain;
  PutBytes(object, "12 0 obj\r\n<< >>\r\nendobj\r\n" + std::string(900, ' ') + "\r\nstartxref\r\n99\r\n%%EOF\n");
  const TCase cases[] = {
      {"CR LF", plain, SectorsOf(plain)},
      {"LF only", MakePdf(1500, "\n"), SectorsOf(MakePdf(1500, "\n"))},
      {"offset on the startxref line", PdfWithTail(1500, "startxref 1234\r\n%%EOF\r\n"), 0},
      {"blank after the offset", PdfWithTail(1500, "startxref\r\n1234 \r\n%%EOF\r\n"), 0},
      {"offset 0", PdfWithTail(1500, "startxref\r\n0\r\n%%EOF\r\n"), 0},
      {"offset 00", PdfWithTail(1500, "startxref\r\n00\r\n%%EOF\r\n"), SectorsOf(PdfWithTail(1500, "startxref\r\n00\r\n%%EOF\r\n"))},
      {"update with xref", update, SectorsOf(update)},
      {"update with an object", object, SectorsOf(plain)},
  };
  std::int64_t at = 20;
  for (const TCase& c : cases) Img.Put(at, c.File), at += 20;
  Open();
  at = 20;
  for (const TCase& c : cases) {
    Remap();
    RangeEnd = at + 15;
    SkipPdf(at * 512);
    EXPECT_EQ(MarkedCount(), c.Claims) << c.Name;
    if (c.Claims) {
      EXPECT_NE(SectorMarked(at + c.Claims - 1), 0u) << c.Name;
    }
    at += 20;
  }
}

TEST_F(PdfWalk, LoadFailuresRollTheWholeDocumentBack) {
  // The "%%EOF" line ends at a sector end and the range ends there: the next byte cannot be seen.
  TBytes doc = MakePdf(2000);
  doc = MakePdf(2000 + 512 - doc.size() % 512);
  const std::int64_t n = SectorsOf(doc);
  Img.Put(300, doc);
  Img.Put(600, doc);
  TBytes notPdf = doc;
  notPdf[4] = '!';
  Img.Put(800, notPdf);
  Open();
  MarkSector(299);
  const auto before = TMapScope::Snapshot();
  RangeEnd = 300 + n - 1;
  SkipPdf(300 * 512);
  EXPECT_EQ(TMapScope::Snapshot(), before);
  RangeEnd = Geometry.LastSector;
  // A sector inside the document cannot be read.
  TestHooks::AddUnreadableRange(Image, (600 + n - 1) * 512, (600 + n) * 512);
  EmptyReadWindow();
  SkipPdf(600 * 512);
  SkipPdf(800 * 512);
  EXPECT_EQ(TMapScope::Snapshot(), before);
}

TEST_F(PdfWalk, DocumentsOfAtMost200MiBAreTaken) {
  // Two documents share one trailer, which ends a byte past 200 MiB: from sector 1 the document
  // is a sector shorter and holds exactly 200 MiB on the way; from sector 0 it is too long.
  constexpr std::int64_t Bound = 0xC800000;
  const std::string trailer = "\nstartxref\n12\n%%EOF\n";
  TBytes tail;
  PutBytes(tail, trailer);
  TBytes head;
  PutBytes(head, "%PDF-1.4\n");
  OpenSparse(Bound + 8 * 512, {{0, head}, {512, head}, {Bound + 1 - static_cast<std::int64_t>(trailer.size()), tail}});
  SkipPdf(512);
  ExpectClaims(1, Bound / 512);
  Remap();
  SkipPdf(0);
  EXPECT_EQ(MarkedCount(), 0);
}
