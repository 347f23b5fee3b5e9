// A source past 4 GiB: a sparse image whose last MiBs lie past 4 GiB and whose first MiBs, at the
// same offsets 4 GiB lower, hold other bytes, so that a read landing 4 GiB too low shows.
#include "app/SourceFixture.h"

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/RunFlags.h"
#include "engine/Unit2.h"
#include "support/RecoveryKit.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t High = std::int64_t{1} << 32;
constexpr std::int64_t PartBytes = 4 << 20;  // written at 0 and at 4 GiB; the rest is a hole
constexpr std::int64_t ImageSize = High + PartBytes;
constexpr std::int64_t LastSector = ImageSize / 512 - 1;
constexpr std::int64_t WavSector = 64;  // of each part

class LargeSource : public SourceWindow {
 protected:
  void SetUp() override {
    SourceWindow::SetUp();
    Form2 = new TForm2();
    // Noise with a WAV past 4 GiB; below it other noise with another WAV at the same place.
    kit::PutNoise(Upper, PartBytes, 41);
    kit::PutNoise(Lower, PartBytes, 42);
    Wav = kit::MakeWav(150001, 43);  // spans several windows
    std::copy(Wav.begin(), Wav.end(), Upper.begin() + WavSector * 512);
    const kit::TBytes decoy = kit::MakeWav(90001, 44);
    std::copy(decoy.begin(), decoy.end(), Lower.begin() + WavSector * 512);

    Image = Dir.File("large.img");
    if (const std::string why = MakeSparseImage(); !why.empty()) GTEST_SKIP() << why;
    OpenImage(Image);
    ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Geometry.LastSector, LastSector);
  }
  void TearDown() override {
    SourceWindow::TearDown();
    delete Form2;
    Form2 = nullptr;
    TypeSelection = SavedSelection;
  }

  // Empty when the image stands; otherwise why the temp file system cannot hold it.
  std::string MakeSparseImage() {
    const int fd = open(Image.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + Image;
    const bool written = ftruncate(fd, ImageSize) == 0 &&
                         pwrite(fd, Lower.data(), Lower.size(), 0) == PartBytes &&
                         pwrite(fd, Upper.data(), Upper.size(), High) == PartBytes;
    struct stat st {};
    const bool sparse = written && fstat(fd, &st) == 0 && st.st_blocks * 512 < 64 * PartBytes;
    close(fd);
    if (!written) return "the temp file system takes no file of 4 GiB and more (" + Dir.Path() + ")";
    if (!sparse) return "the temp file system keeps no sparse files (" + Dir.Path() + ")";
    return {};
  }

  // What the image holds at Offset: the two parts, zeros between them.
  std::vector<std::uint8_t> Expected(std::int64_t Offset, std::int32_t Count) const {
    std::vector<std::uint8_t> b(static_cast<std::size_t>(Count));
    for (std::int32_t i = 0; i < Count; ++i) {
      const std::int64_t at = Offset + i;
      if (at >= High) b[static_cast<std::size_t>(i)] = Upper[static_cast<std::size_t>(at - High)];
      else if (at < PartBytes) b[static_cast<std::size_t>(i)] = Lower[static_cast<std::size_t>(at)];
    }
    return b;
  }

  std::string Image;
  kit::TBytes Upper, Lower, Wav;
  std::uint32_t SavedSelection = TypeSelection;
};

TEST_F(LargeSource, WindowFillsPast4GiBDeliverTheirOwnBytes) {
  RangeEnd = LastSector;
  struct TCase {
    const char* Name;
    std::int64_t Offset;
    std::int32_t Count;
  } cases[] = {
      {"first sector past 4 GiB", High, 512},
      {"straddling 4 GiB", High - 256, 512},
      {"four fills past 4 GiB", High + 3 * 512, 200000},
      {"last sector, window pulled back to the limit", LastSector * 512, 512},
  };
  std::vector<std::uint8_t> buffer;
  for (const TCase& c : cases) {
    EmptyReadWindow();
    buffer.assign(static_cast<std::size_t>(c.Count), 0xEE);
    EXPECT_EQ(ReadWindowed(buffer.data(), c.Count, c.Offset), 0) << c.Name;
    EXPECT_TRUE(buffer == Expected(c.Offset, c.Count)) << c.Name;
  }
}

TEST_F(LargeSource, ScanFindsAndSavesTheWavPast4GiB) {
  const std::string out = Dir.File("rescued");
  fs::create_directory(out);
  Form1->Edit2->SetText(out);
  Form1->Edit3->SetText(std::to_string(High / 512));
  Form1->Edit4->SetText(std::to_string(LastSector));
  if (!Form1->chkWAV->Checked()) Form1->chkWAV->Click();
  ScriptedModal modal;
  Form1->Button12->Click();
  ASSERT_NE(modal.Last(), nullptr);
  EXPECT_EQ(modal.Last()->Text, T(27) + "1");
  const std::int64_t sector = High / 512 + WavSector;  // about 8.4 million: a 32-bit found entry
  EXPECT_TRUE(kit::ReadAll(out + "/" + kit::LettersFor(sector * 512) + ".WAV") == Wav);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), {}), 1);
}

TEST_F(LargeSource, BackupOfARangePast4GiBHoldsThoseSectors) {
  // 8182 sectors: the last step of 118 pulls its window back to end at the range's end.
  const std::int64_t first = High / 512 + 10;
  Form1->Edit3->SetText(std::to_string(first));
  Form1->Edit4->SetText(std::to_string(LastSector));
  ScriptedModal modal;
  modal.Answer(IDOK, Dir.File("copy.img"));
  Form1->Button11Click(nullptr);
  EXPECT_EQ(MessageTexts(modal), std::vector<std::string>{T(47)});
  const std::vector<std::uint8_t> copy = ReadWholeFile(Dir.File("copy.img"));
  EXPECT_EQ(copy.size(), static_cast<std::size_t>((LastSector - first + 1) * 512));
  EXPECT_TRUE(copy == Expected(first * 512, static_cast<std::int32_t>((LastSector - first + 1) * 512)));
}

}  // namespace
