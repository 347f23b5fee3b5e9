// A whole recovery, headless, over a generated image of AVI and WAV files among unrelated
// sectors: the run's time, its scan and carving throughput, its peak memory, and a plain copy
// of the same bytes for comparison.
//
//   RecoveryBench [MiB]     (1024 by default; the image and the output go to a temp folder)

#include "app/Briskou.h"
#include "engine/GlbDef.h"
#include "engine/RecoveryRun.h"
#include "engine/ScanSettings.h"
#include "engine/Unit2.h"
#include "engine/Unit3.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/vcl/Forms.h"
#include "source/FaceUnit.h"
#include "source/SourceReader.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;
using TBytes = std::vector<std::uint8_t>;

double Seconds(TClock::time_point A, TClock::time_point B) { return std::chrono::duration<double>(B - A).count(); }

struct TNoise {
  std::uint64_t State;
  // Bytes 0x80..0xBF: no signature starts with them.
  void Fill(std::uint8_t* P, std::size_t N) {
    for (std::size_t i = 0; i < N; i += 8) {
      State ^= State << 13, State ^= State >> 7, State ^= State << 17;
      const std::uint64_t v = (State & 0x3F3F3F3F3F3F3F3FULL) | 0x8080808080808080ULL;
      std::memcpy(P + i, &v, std::min<std::size_t>(8, N - i));
    }
  }
};

void Put32(TBytes& B, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) B.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
}
void PutTag(TBytes& B, const char* T) {
  for (int i = 0; i < 4; ++i) B.push_back(static_cast<std::uint8_t>(T[i]));
}
void Patch32(TBytes& B, std::size_t At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) B[At + i] = static_cast<std::uint8_t>(V >> (8 * i));
}
void PutNoise(TBytes& B, std::size_t N, TNoise& Noise) {
  const std::size_t at = B.size();
  B.resize(at + N);
  Noise.Fill(B.data() + at, N);
}

TBytes MakeAvi(std::uint32_t Frames, std::uint32_t FrameBytes, TNoise& Noise) {
  TBytes b;
  PutTag(b, "RIFF"), Put32(b, 0), PutTag(b, "AVI ");
  PutTag(b, "LIST");
  const std::size_t hdrl = b.size();
  Put32(b, 0), PutTag(b, "hdrl"), PutTag(b, "avih"), Put32(b, 56);
  for (std::uint32_t v : {40000u, FrameBytes * 25, 0u, 0x10u, Frames, 0u, 1u, FrameBytes, 640u, 480u, 0u, 0u, 0u, 0u})
    Put32(b, v);
  PutTag(b, "LIST"), Put32(b, 4 + 8 + 56), PutTag(b, "strl"), PutTag(b, "strh"), Put32(b, 56);
  PutTag(b, "vids"), PutTag(b, "MJPG");
  for (std::uint32_t v : {0u, 0u, 0u, 1u, 25u, 0u, Frames, FrameBytes, 0xFFFFFFFFu, 0u, 0u, 640u | (480u << 16)})
    Put32(b, v);
  Patch32(b, hdrl, static_cast<std::uint32_t>(b.size() - hdrl - 4));
  PutTag(b, "LIST");
  const std::size_t movi = b.size();
  Put32(b, 0), PutTag(b, "movi");
  for (std::uint32_t f = 0; f < Frames; ++f) {
    PutTag(b, "00dc"), Put32(b, FrameBytes);
    PutNoise(b, FrameBytes, Noise);
  }
  Patch32(b, movi, static_cast<std::uint32_t>(b.size() - movi - 4));
  PutTag(b, "idx1"), Put32(b, Frames * 16);
  std::uint32_t offset = 4;
  for (std::uint32_t f = 0; f < Frames; ++f, offset += FrameBytes + 8) PutTag(b, "00dc"), Put32(b, 0x10), Put32(b, offset), Put32(b, FrameBytes);
  Patch32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
  return b;
}

TBytes MakeWav(std::uint32_t DataBytes, TNoise& Noise) {
  TBytes b;
  PutTag(b, "RIFF"), Put32(b, 36 + DataBytes), PutTag(b, "WAVE");
  PutTag(b, "fmt "), Put32(b, 16), Put32(b, 0x00020001), Put32(b, 44100), Put32(b, 44100 * 4), Put32(b, 0x00100004);
  PutTag(b, "data"), Put32(b, DataBytes);
  PutNoise(b, DataBytes, Noise);
  return b;
}

// Writes the image: files of 0.5 to 8 MiB, each starting at a sector, among noise sectors.
std::int64_t MakeImage(const std::string& Path, std::int64_t Bytes, std::int64_t& FileBytes, int& Files) {
  int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  TNoise noise{0x9E3779B97F4A7C15ULL};
  TBytes gap(8 << 20);
  std::int64_t written = 0;
  FileBytes = 0;
  Files = 0;
  auto write = [&](const std::uint8_t* P, std::int64_t N) {
    while (N > 0) {
      const ssize_t n = ::write(fd, P, static_cast<std::size_t>(N));
      if (n <= 0) std::exit(1);
      P += n, N -= n, written += n;
    }
  };
  while (written < Bytes) {
    const std::int64_t gapBytes = std::min<std::int64_t>(((noise.State >> 20) % 4096 + 8) * 512, Bytes - written);
    noise.Fill(gap.data(), static_cast<std::size_t>(gapBytes));
    write(gap.data(), gapBytes);
    if (written >= Bytes) break;
    const std::uint32_t size = static_cast<std::uint32_t>((noise.State >> 8) % (15u << 19) + (1u << 19));
    TBytes file = Files % 2 == 0 ? MakeAvi(size / 20000 + 1, 20000, noise) : MakeWav(size, noise);
    file.resize((file.size() + 511) / 512 * 512, 0);
    if (written + static_cast<std::int64_t>(file.size()) > Bytes) break;
    write(file.data(), static_cast<std::int64_t>(file.size()));
    FileBytes += static_cast<std::int64_t>(file.size());
    ++Files;
  }
  // Whole sectors to the end.
  const std::int64_t rest = Bytes - written;
  noise.Fill(gap.data(), static_cast<std::size_t>(rest));
  write(gap.data(), rest);
  fsync(fd);
  close(fd);
  return written;
}

void DropFromCache(const std::string& Path) {
  int fd = open(Path.c_str(), O_RDONLY);
  if (fd >= 0) {
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

// Times the phases by the dialogs' show and close.
struct TTimedView : TProgressView {
  TProgressView& Real;
  TClock::time_point Shown{}, Closed{};
  explicit TTimedView(TProgressView& R) : Real(R) {}
  void SetFontName(const std::string& N) override { Real.SetFontName(N); }
  void SetCaption(const std::string& T) override { Real.SetCaption(T); }
  void SetLabel(int L, const std::string& T) override { Real.SetLabel(L, T); }
  std::string GetLabel(int L) const override { return Real.GetLabel(L); }
  void SetLabelLeftJustified(int L) override { Real.SetLabelLeftJustified(L); }
  void SetButtonCaption(int B, const std::string& T) override { Real.SetButtonCaption(B, T); }
  void Show() override { Shown = TClock::now(), Real.Show(); }
  void Close() override { Real.Close(), Closed = TClock::now(); }
};

double PlainCopy(const std::string& From, const std::string& To, std::int64_t& Bytes) {
  const auto t0 = TClock::now();
  int in = open(From.c_str(), O_RDONLY), out = open(To.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::uint8_t> buffer(65536);
  Bytes = 0;
  for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0; Bytes += n)
    if (write(out, buffer.data(), static_cast<std::size_t>(n)) != n) break;
  close(in);
  close(out);
  return Seconds(t0, TClock::now());
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qargc = 1;
  QApplication app(qargc, argv);
  InstallVclSeams();
  SetModalResponder([](const TModalRequest& R) {
    std::printf("  [%s] %s\n", R.Caption.c_str(), R.Text.c_str());
    return TModalAnswer{IDOK, {}};
  });
  if (!FaceUnitInitialize()) std::puts("  (language texts not loaded: captions stay empty)");

  char pattern[] = "/tmp/qm-recovery-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
  const std::string image = dir + "/source.img", out = dir + "/out", copy = dir + "/copy.img";
  std::filesystem::create_directory(out);

  std::int64_t fileBytes = 0;
  int files = 0;
  std::printf("Making a %lld MiB image in %s ...\n", static_cast<long long>(mib), dir.c_str());
  const std::int64_t imageBytes = MakeImage(image, mib << 20, fileBytes, files);
  std::printf("  %d files (AVI and WAV), %.1f MiB of them\n", files, fileBytes / 1048576.0);

  Form1 = new TForm1();
  Form2 = new TForm2();
  Form3 = new TForm3();
  Form1->ApplyLanguage();
  SourceHandle = CreateFileA(image, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             INVALID_HANDLE_VALUE);
  EmptyReadWindow();
  Geometry = TVolumeGeometry{};
  Geometry.BytesPerSector = 512;
  Geometry.LastSector = imageBytes / 512 - 1;
  Geometry.SectorsPerCluster = 1;
  DetectedGeometry = Geometry;
  SourceDrive = ~std::uint64_t{0};
  SourceName = image;
  Form1->SelectClusterItem(1);
  Form1->Edit2->SetText(out);
  Form1->Edit3->SetText("0");
  Form1->Edit4->SetText(std::to_string(Geometry.LastSector));
  TypeSelection = 0x1FFE0u;  // every kind checked

  TTimedView form2(*Form2), form3(*Form3);
  SetProgressViews(&form2, &form3);
  DropFromCache(image);
  const auto t0 = TClock::now();
  Form1->Button12Click(nullptr);
  const auto t1 = TClock::now();
  CloseHandle(SourceHandle);
  SourceHandle = INVALID_HANDLE_VALUE;

  std::int64_t recovered = 0;
  int recoveredFiles = 0;
  for (const auto& e : std::filesystem::directory_iterator(out)) recovered += static_cast<std::int64_t>(e.file_size()), ++recoveredFiles;
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);

  DropFromCache(image);
  std::int64_t copied = 0;
  const double copyTime = PlainCopy(image, copy, copied);

  const double total = Seconds(t0, t1);
  const double scan = Seconds(form3.Shown, form3.Closed);
  const double carve = Seconds(form2.Shown, form2.Closed);
  const double mb = 1048576.0;
  std::printf("\nRecovery of %.0f MiB: %d files saved (%.1f MiB), %u counted\n", imageBytes / mb, recoveredFiles,
              recovered / mb, SavedCount);
  std::printf("  total run time      %8.2f s\n", total);
  std::printf("  scan                %8.2f s  %8.1f MiB/s\n", scan, imageBytes / mb / scan);
  std::printf("  carving passes      %8.2f s  %8.1f MiB/s of files written\n", carve, recovered / mb / carve);
  std::printf("  peak memory (RSS)   %8.1f MiB\n", usage.ru_maxrss / 1024.0);
  std::printf("Plain copy (64 KiB read+write) of the same bytes: %.2f s  %.1f MiB/s\n", copyTime, copied / mb / copyTime);
  std::printf("  run / copy %.2f;  scan throughput / copy throughput %.2f;  carving / copy %.2f\n", total / copyTime,
              (imageBytes / scan) / (copied / copyTime), (recovered / carve) / (copied / copyTime));

  SetProgressViews(nullptr, nullptr);
  delete Form3;
  delete Form2;
  delete Form1;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return recoveredFiles == files ? 0 : 1;
}
