// The carves' claim-only mode over clips past 4 GiB in sparse images: every sector of the file is
// claimed, none after it, and the frames the walk meets first are left to the clip.
#include "engine/Carvers.h"

#include "engine/CarveSupport.h"
#include "engine/GlbDef.h"
#include "engine/ScanSettings.h"
#include "support/CarveFixture.h"
#include "support/LongClips.h"

using namespace kit;

namespace {

constexpr std::int64_t GiB = std::int64_t{1} << 30;

// Nothing checked, so every carve is claim-only; the selection and the found list are put back.
struct TClaimOnly {
  std::uint32_t Saved = TypeSelection;
  TClaimOnly() { TypeSelection = 0; }
  ~TClaimOnly() {
    TypeSelection = Saved;
    ClearFoundList();
  }
};

}  // namespace

TEST(LongClipClaims, ClipsPastFourGiBAreClaimedWholeUnread) {
  const TLongIso mov = MakeLongIso("qt  ", false, true, {2 * GiB + 8192, 4 * GiB + 4096});
  const TLongAvi avi = MakeLongAvi(GiB + 480, {2 * GiB, GiB + GiB / 2});
  const struct {
    const char* Name;
    const TPieces& Pieces;
    std::int64_t Size;
    std::vector<std::int64_t> Frames;
    bool Iso;
  } cases[] = {{"MOV, 64-bit mdat", mov.Pieces, mov.Size, mov.FrameAt, true},
               {"AVI with AVIX chunks", avi.Pieces, avi.Size, avi.FrameAt, false}};
  TClaimOnly claimOnly;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSparseDir dir;
    const std::string image = dir / "card.img";
    if (const std::string why = WriteHoledFile(image, c.Size + 100 * 512, c.Pieces); !why.empty()) GTEST_SKIP() << why;
    TOpenSource source(image);
    TMapScope map;
    AddFound(0, c.Iso ? skMOV : skAVI);
    AddFound(GiB / 512, skTSPacket);  // a stray hit in the media data
    for (std::int64_t at : c.Frames)
      if (at % 512 == 0) AddFound(at / 512, skJPEGApp);
    // As the first pass meets them: the frames last found first, then the clip.
    for (auto f = c.Frames.rbegin(); f != c.Frames.rend(); ++f)
      if (*f % 512 == 0) SkipJpeg(*f);
    EXPECT_EQ(MarkedCount(), 0);
    c.Iso ? CarveIsoMedia("", 0) : CarveRiff("", "", 0);
    EXPECT_EQ(MarkedCount(), SectorsOf(c.Size));
    EXPECT_EQ(SectorMarked(SectorsOf(c.Size)), 0u);
    EXPECT_EQ(SavedCount, 0u);
    ClearFoundList();
  }
}

namespace {

struct StrayHits : CarveFixture {};

}  // namespace

// A frame of a QuickTime file is told from a photo across a few stray packet hits found in its
// media data; more of them are another file's sectors (a stream's packets), and the JPEG is a photo.
TEST_F(StrayHits, FewAreCrossedManyEndTheWalkBack) {
  const TLongIso mov = MakeLongIso("qt  ", false, false, {60 * 512});
  OpenSparse(mov.Size + 20 * 512, mov.Pieces);
  for (const int hits : {16, 17}) {
    SCOPED_TRACE(testing::Message() << hits << " stray hits");
    Remap();
    AddFound(0, skMOV);
    for (int i = 0; i < hits; ++i) AddFound(2 + i, i % 2 ? skTSPacket : skMPEG2Pack);
    AddFound(60, skJPEGApp);
    SkipJpeg(60 * 512);
    ClearFoundList();
    EXPECT_EQ(MarkedCount(), hits == 16 ? 0 : SectorsOf(static_cast<std::int64_t>(mov.Frames[1].size())));
  }
}
