// Long clips recovered through the main window from a raw card: MOV and MP4 files whose media data
// runs past 2 GiB and 4 GiB, laid out in sparse images (boxes, sample tables and a few JPEG frames
// at their places, the rest holes). Gigabytes of media data hold stray signature hits; one of them
// lies before the frames.
#include "app/Briskou.h"
#include "engine/Unit2.h"
#include "engine/Unit3.h"
#include "support/LongClips.h"
#include "support/QtApp.h"
#include "support/ScriptedModal.h"
#include "support/Texts.h"

#include <sys/stat.h>

using namespace kit;

namespace {

constexpr std::int64_t GiB = std::int64_t{1} << 30;
constexpr std::int64_t ClipSector = 8;

// A sector that reads as a transport-stream packet: sync bytes at 0, 188 and 376.
TBytes StrayPacketSector() {
  TBytes b(512, 0x35);
  for (std::size_t at : {0u, 188u, 376u}) b[at] = 0x47;
  return b;
}

struct LongClips : ::testing::Test {
  TSparseDir Dir;
  std::string Image = Dir / "card.img";
  std::string Out = Dir / "rescued";
  std::uint32_t SavedSelection = TypeSelection;

  void SetUp() override {
    TestApplication();
    ASSERT_TRUE(UseLanguage("C"));
    Form1 = new TForm1();
    Form1->ApplyLanguage();
    Form2 = new TForm2();
    Form3 = new TForm3();
  }
  void TearDown() override {
    Form1->Button2->Click();
    delete Form3;
    delete Form2;
    delete Form1;
    Form3 = nullptr, Form2 = nullptr, Form1 = nullptr;
    TypeSelection = SavedSelection;
  }
  // Opens the card as the user does, checks only Box and starts; the final box's text.
  std::string Recover(TCheckBox* Box) {
    std::filesystem::remove_all(Out);
    std::filesystem::create_directory(Out);
    {
      ScriptedModal open;
      open.Answer(IDOK, Image);
      Form1->Button10->Click();
    }
    for (TCheckBox* b : {Form1->chkAVI, Form1->chkASF, Form1->chkMP4, Form1->chk3GP, Form1->chkMOV, Form1->chkWMV,
                         Form1->chkWAV, Form1->chkVOB, Form1->chkMPG, Form1->chkMTS, Form1->chkTS, Form1->chkDAT})
      while (b->Checked() != (b == Box)) b->Click();
    Form1->Edit2->SetText(Out);
    ScriptedModal modal;
    Form1->Button12->Click();
    Form1->Button2->Click();
    return modal.Last() ? modal.Last()->Text : std::string();
  }
};

}  // namespace

// Each clip, its frames on sectors past 2 GiB and past 4 GiB of the file, is saved byte for byte
// and counted: its frames are never taken for photos, not even after a stray hit in its media data.
TEST_F(LongClips, MovAndMp4PastTwoAndFourGiBComeOutWhole) {
  const struct {
    const char* Name;
    const char* Brand;
    const char* Ext;
    bool MoovFirst, LargeMdat;
    std::vector<std::int64_t> FramesAt;
  } cases[] = {
      {"MOV, moov last, 32-bit mdat past 2 GiB", "qt  ", ".MOV", false, false, {2 * GiB + 8192}},
      {"MOV, moov first, 64-bit mdat past 4 GiB", "qt  ", ".MOV", true, true, {2 * GiB + 8192, 4 * GiB + 4096}},
      {"MP4, moov last, 64-bit mdat past 4 GiB", "mp42", ".MP4", false, true, {2 * GiB + 8192, 4 * GiB + 4096}},
      {"MP4, moov first, 32-bit offsets up to 4 GiB", "mp42", ".MP4", true, false, {2 * GiB + 8192, 4 * GiB - 65536}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TLongIso clip = MakeLongIso(c.Brand, c.MoovFirst, c.LargeMdat, c.FramesAt);
    TPieces pieces;
    for (const auto& [at, b] : clip.Pieces) pieces.emplace_back(ClipSector * 512 + at, b);
    pieces.emplace_back(ClipSector * 512 + GiB, StrayPacketSector());
    const std::int64_t cardBytes = ClipSector * 512 + (clip.Size + 511) / 512 * 512 + 64 * 512;
    if (const std::string why = WriteHoledFile(Image, cardBytes, pieces); !why.empty()) GTEST_SKIP() << why;
    struct stat before {};
    ASSERT_EQ(stat(Image.c_str(), &before), 0);
    EXPECT_EQ(Recover(std::string(c.Ext) == ".MOV" ? Form1->chkMOV : Form1->chkMP4), LangText(27) + "1");
    const std::string saved = Out + "/" + LettersFor(ClipSector * 512) + c.Ext;
    std::string where;
    EXPECT_TRUE(SameBytes(saved, Image, ClipSector * 512, clip.Size, &where)) << where;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Out), {}), 1);
    // The saved file keeps its holes: it takes little more disk than the clip's data.
    EXPECT_LT(AllocatedBytes(saved), 16 << 20);
    struct stat after {};
    ASSERT_EQ(stat(Image.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_size, before.st_size);
    std::filesystem::remove_all(Out);
    std::filesystem::remove(Image);
  }
}

// An AVI past 4 GiB, as exFAT cards hold them: its AVIX chunks run past 2 GiB and 4 GiB of the
// file, each with a frame on a sector start. Saved byte for byte and counted.
TEST_F(LongClips, AviPastFourGiBComesOutWhole) {
  // Each AVIX chunk's header lies 480 bytes into a sector, so that its first frame begins one.
  const TLongAvi clip = MakeLongAvi(GiB + 480, {GiB + GiB / 2, GiB + GiB / 2, GiB / 2 + 4096});
  ASSERT_GT(clip.Size, 4 * GiB);
  for (std::int64_t at : clip.FrameAt) ASSERT_EQ(at % 512, 0);
  TPieces pieces;
  for (const auto& [at, b] : clip.Pieces) pieces.emplace_back(ClipSector * 512 + at, b);
  if (const std::string why = WriteHoledFile(Image, ClipSector * 512 + clip.Size + 64 * 512, pieces); !why.empty())
    GTEST_SKIP() << why;
  EXPECT_EQ(Recover(Form1->chkAVI), LangText(27) + "1");
  const std::string saved = Out + "/" + LettersFor(ClipSector * 512) + ".AVI";
  std::string where;
  EXPECT_TRUE(SameBytes(saved, Image, ClipSector * 512, clip.Size, &where)) << where;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Out), {}), 1);
}
