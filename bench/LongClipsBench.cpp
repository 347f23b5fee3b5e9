// Long camera clips made with the encoder and recovered whole, headless, through the start button:
// an AVI past 1 GiB (several RIFF chunks) and a MOV past 2 GiB with its moov last, each on a raw
// card (at its first sector, and after 86 sectors of noise) and on a FAT32 card of 32 KiB
// clusters. Each recovery is scored byte for byte against the clip.
//
//   LongClipsBench [folder [keep]]
//     folder  where the clips and the cards go (a new temp folder by default); clips already
//             there (clip.avi, clip.mov) are used again
//     keep    leave the clips in place at the end (the cards and outputs are always removed)
//
// Needs ffmpeg and about 8 GB free: the clips (3.4 GB), one card at a time and its output.
#include "app/Briskou.h"
#include "engine/CarveSupport.h"
#include "engine/GlbDef.h"
#include "engine/RecoveryRun.h"
#include "engine/ScanSettings.h"
#include "engine/Unit2.h"
#include "engine/Unit3.h"
#include "platform/Application.h"
#include "platform/vcl/Forms.h"
#include "source/FaceUnit.h"
#include "source/SourceReader.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point A, TClock::time_point B) { return std::chrono::duration<double>(B - A).count(); }

bool Run(const std::string& Command) {
  std::printf("  $ %s\n", Command.c_str());
  std::fflush(stdout);
  return std::system(Command.c_str()) == 0;
}

// 1280x720 Motion-JPEG at quality 1 with PCM sound, 52 s: over 1 GiB, so the AVI has several
// RIFF chunks; the MOV is that clip played twice, stream-copied, its moov written last.
bool MakeClips(const std::string& Dir) {
  const std::string avi = Dir + "/clip.avi", mov = Dir + "/clip.mov";
  if (!fs::exists(avi) &&
      !Run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'testsrc2=size=1280x720:rate=25,noise=alls=80:allf=t+u' "
           "-f lavfi -i 'sine=frequency=440:sample_rate=48000' -t 52 -c:v mjpeg -q:v 1 -pix_fmt yuvj422p "
           "-c:a pcm_s16le '" + avi + "'"))
    return false;
  if (!fs::exists(mov) && !Run("ffmpeg -hide_banner -loglevel error -y -stream_loop 1 -i '" + avi + "' -c copy '" + mov + "'"))
    return false;
  return true;
}

struct TWriter {
  int Fd;
  bool Ok = true;
  void At(std::int64_t Offset, const void* P, std::size_t N) {
    Ok = Ok && pwrite(Fd, P, N, Offset) == static_cast<ssize_t>(N);
  }
  void Noise(std::int64_t Offset, std::int64_t N, std::uint32_t Seed) {
    std::mt19937 rng(Seed);
    std::vector<std::uint8_t> b(1 << 20);
    for (std::int64_t done = 0; done < N;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(N - done, static_cast<std::int64_t>(b.size())));
      for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(rng());
      At(Offset + done, b.data(), n);
      done += static_cast<std::int64_t>(n);
    }
  }
  void Copy(const std::string& From, std::int64_t Offset) {
    const int in = open(From.c_str(), O_RDONLY | O_CLOEXEC);
    loff_t src = 0, dst = Offset;
    const auto size = static_cast<std::int64_t>(fs::file_size(From));
    while (Ok && src < size) {
      const ssize_t n = copy_file_range(in, &src, Fd, &dst, static_cast<std::size_t>(size - src), 0);
      Ok = n > 0;
    }
    close(in);
  }
};

void PutLE16(std::uint8_t* P, std::uint16_t V) { P[0] = static_cast<std::uint8_t>(V), P[1] = static_cast<std::uint8_t>(V >> 8); }
void PutLE32(std::uint8_t* P, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<std::uint8_t>(V >> (8 * i));
}

struct TCard {
  const char* Name;
  bool Fat32;
  std::int64_t FillerSectors;  // noise before the clip on a raw card
};
const TCard Cards[] = {{"raw card, clip at sector 0", false, 0},
                       {"raw card, clip after 86 sectors of noise", false, 86},
                       {"FAT32, 32 KiB clusters", true, 0}};

// The card's image: a raw card holds noise, the clip, 4 MiB of noise; a FAT32 card holds a boot
// sector, zeroed FATs and the clip from its first cluster, then the noise. The clip's offset.
std::int64_t MakeCard(const std::string& Path, const std::string& Clip, const TCard& Card) {
  constexpr std::int64_t Tail = 4 << 20;
  const auto clipBytes = static_cast<std::int64_t>(fs::file_size(Clip));
  TWriter w{open(Path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644)};
  std::int64_t at = Card.FillerSectors * 512;
  if (Card.Fat32) {
    // 64 sectors a cluster, 32 reserved sectors, two FATs: the data area starts on a cluster.
    const std::int64_t total = (clipBytes + Tail) / 512 + 65536;
    const auto fatSectors = static_cast<std::uint32_t>((total / 64 * 4 + 511) / 512);
    std::uint8_t boot[512] = {0xEB, 0x58, 0x90};
    std::memcpy(boot + 3, "MSDOS5.0", 8);
    PutLE16(boot + 11, 512);
    boot[13] = 64;
    PutLE16(boot + 14, 32);
    boot[16] = 2;
    boot[21] = 0xF8;
    PutLE32(boot + 32, static_cast<std::uint32_t>(total));
    PutLE32(boot + 36, fatSectors);
    PutLE32(boot + 44, 2);
    std::memcpy(boot + 82, "FAT32   ", 8);
    PutLE16(boot + 510, 0xAA55);
    w.At(0, boot, sizeof boot);
    at = (32 + 2 * static_cast<std::int64_t>(fatSectors)) * 512;
    if (ftruncate(w.Fd, total * 512) != 0) w.Ok = false;
  } else {
    w.Noise(0, at, 86);
  }
  w.Copy(Clip, at);
  w.Noise(at + clipBytes, Tail, 87);
  close(w.Fd);
  return w.Ok ? at : -1;
}

struct TScore {
  std::int64_t Length = -1;  // of the clip's output; -1 when none
  std::int64_t Equal = 0;    // bytes equal in place
  std::int64_t FirstDifference = -1;
};

TScore Score(const std::string& Output, const std::string& Clip) {
  TScore s;
  std::error_code ec;
  const auto length = fs::file_size(Output, ec);
  if (ec) return s;
  s.Length = static_cast<std::int64_t>(length);
  const int a = open(Output.c_str(), O_RDONLY | O_CLOEXEC), b = open(Clip.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::uint8_t> x(1 << 20), y(1 << 20);
  for (std::int64_t at = 0;; at += static_cast<std::int64_t>(x.size())) {
    const ssize_t n = pread(a, x.data(), x.size(), at), m = pread(b, y.data(), y.size(), at);
    if (n <= 0 || m <= 0) break;
    for (ssize_t i = 0; i < std::min(n, m); ++i) {
      if (x[static_cast<std::size_t>(i)] == y[static_cast<std::size_t>(i)]) ++s.Equal;
      else if (s.FirstDifference < 0) s.FirstDifference = at + i;
    }
  }
  close(a);
  close(b);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qargc = 1;
  QApplication app(qargc, argv);
  InstallVclSeams();
  std::string dir;
  if (argc > 1) {
    dir = argv[1];
    fs::create_directories(dir);
  } else {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qm-longclips-bench-XXXXXX";
    dir = mkdtemp(pattern.data()) ? pattern : "/tmp";
  }
  const bool keep = argc > 2 && std::string(argv[2]) == "keep";
  std::string card;
  SetModalResponder([&card](const TModalRequest& R) {
    if (R.Kind == TModalKind::OpenDialog) return TModalAnswer{IDOK, card};
    std::printf("    [%s] %s\n", R.Caption.c_str(), R.Text.c_str());
    return TModalAnswer{IDOK, {}};
  });
  if (!FaceUnitInitialize()) std::puts("  (language texts not loaded: captions stay empty)");
  std::printf("Clips in %s\n", dir.c_str());
  const auto t0 = TClock::now();
  if (!MakeClips(dir)) return 1;
  std::printf("  made in %.1f s\n", Seconds(t0, TClock::now()));
  Form1 = new TForm1();
  Form2 = new TForm2();
  Form3 = new TForm3();
  Form1->ApplyLanguage();
  const struct {
    const char* File;
    const char* Ext;
    TCheckBox* Box;
  } clips[] = {{"clip.avi", ".AVI", Form1->chkAVI}, {"clip.mov", ".MOV", Form1->chkMOV}};
  int whole = 0, runs = 0;
  for (const auto& c : clips) {
    const std::string clip = dir + "/" + c.File;
    const auto clipBytes = static_cast<std::int64_t>(fs::file_size(clip));
    std::printf("\n%s: %lld bytes\n", c.File, static_cast<long long>(clipBytes));
    for (const TCard& k : Cards) {
      card = dir + "/card.img";
      const std::string out = dir + "/out";
      fs::remove_all(out);
      fs::create_directory(out);
      const auto tm = TClock::now();
      const std::int64_t at = MakeCard(card, clip, k);
      if (at < 0) return 1;
      const double made = Seconds(tm, TClock::now());
      Form1->Button10Click(nullptr);
      for (TCheckBox* box : {Form1->chkAVI, Form1->chkMOV})
        while (box->Checked() != (box == c.Box)) box->Click();
      Form1->Edit2->SetText(out);
      const auto tr = TClock::now();
      Form1->Button12Click(nullptr);
      const double ran = Seconds(tr, TClock::now());
      std::string letters;
      SectorLetters(8, letters, at / 512);
      const TScore s = Score(out + "/" + letters + c.Ext, clip);
      std::int64_t others = 0, otherBytes = 0;
      for (const auto& e : fs::directory_iterator(out))
        if (e.path().filename() != letters + c.Ext) ++others, otherBytes += static_cast<std::int64_t>(e.file_size());
      const bool ok = s.Length == clipBytes && s.Equal == clipBytes;
      whole += ok, ++runs;
      std::printf("  %-42s %s  saved %d, clip's file %lld bytes, %lld equal in place (%.4f%%)", k.Name,
                  ok ? "WHOLE " : "BROKEN", SavedCount, static_cast<long long>(s.Length), static_cast<long long>(s.Equal),
                  100.0 * static_cast<double>(s.Equal) / static_cast<double>(clipBytes));
      if (s.FirstDifference >= 0) std::printf(", first difference at %lld", static_cast<long long>(s.FirstDifference));
      if (others) std::printf(", %lld other files of %lld bytes", static_cast<long long>(others), static_cast<long long>(otherBytes));
      std::printf("\n    card (%s, %u sectors a cluster, phase %d) made in %.1f s, recovery %.1f s\n",
                  Geometry.FileSystemKind == fkFAT32 ? "FAT32" : "no file system", Geometry.SectorsPerCluster,
                  static_cast<int>(Geometry.ClusterAlignment), made, ran);
      std::fflush(stdout);
      Form1->Button2Click(nullptr);
      fs::remove(card);
      fs::remove_all(out);
    }
  }
  if (!keep) {
    fs::remove(dir + "/clip.avi");
    fs::remove(dir + "/clip.mov");
    if (argc <= 1) fs::remove_all(dir);
  }
  std::printf("\n%d of %d recoveries whole\n", whole, runs);
  return whole == runs ? 0 : 1;
}
