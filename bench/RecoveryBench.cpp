// A whole recovery, headless, over a generated image, against the least a recovery can cost: the
// image read once and each recovered file written once. Warm page cache; several rounds.
//
//   RecoveryBench [MiB [kind [rounds]]]
//     MiB     image size, 1024 by default (the image and the outputs go to a temp folder)
//     kind    media: AVI and WAV files among noise sectors (the default);
//             ts: transport streams of 188- and 192-byte packets back to back, no file system
//     rounds  3 by default; min and median are printed

#include "app/Briskou.h"
#include "engine/CarveSupport.h"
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

#include <algorithm>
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

// A file of the image: where it lies and how long it is.
struct TPlaced {
  std::int64_t Offset;
  std::int64_t Bytes;
};

struct TImageWriter {
  int Fd;
  std::int64_t Written = 0;
  void Write(const std::uint8_t* P, std::int64_t N) {
    while (N > 0) {
      const ssize_t n = ::write(Fd, P, static_cast<std::size_t>(N));
      if (n <= 0) std::exit(1);
      P += n, N -= n, Written += n;
    }
  }
};

// AVI and WAV files of 0.5 to 8 MiB, each starting at a sector, among noise sectors.
void MakeMediaImage(TImageWriter& Out, std::int64_t Bytes, std::vector<TPlaced>& Files) {
  TNoise noise{0x9E3779B97F4A7C15ULL};
  TBytes gap(8 << 20);
  while (Out.Written < Bytes) {
    const std::int64_t gapBytes = std::min<std::int64_t>(((noise.State >> 20) % 4096 + 8) * 512, Bytes - Out.Written);
    noise.Fill(gap.data(), static_cast<std::size_t>(gapBytes));
    Out.Write(gap.data(), gapBytes);
    if (Out.Written >= Bytes) break;
    const std::uint32_t size = static_cast<std::uint32_t>((noise.State >> 8) % (15u << 19) + (1u << 19));
    TBytes file = Files.size() % 2 == 0 ? MakeAvi(size / 20000 + 1, 20000, noise) : MakeWav(size, noise);
    file.resize((file.size() + 511) / 512 * 512, 0);
    if (Out.Written + static_cast<std::int64_t>(file.size()) > Bytes) break;
    Files.push_back({Out.Written, static_cast<std::int64_t>(file.size())});
    Out.Write(file.data(), static_cast<std::int64_t>(file.size()));
  }
}

// One transport packet as the test kit builds it: sync, the PID with payload start on every 16th,
// continuity counter, 184 payload bytes.
void PutTsPacket(TBytes& B, std::uint16_t Pid, std::uint32_t Index, TNoise& Noise) {
  B.push_back(0x47);
  B.push_back(static_cast<std::uint8_t>((Index % 16 == 0 ? 0x40 : 0) | ((Pid >> 8) & 0x1F)));
  B.push_back(static_cast<std::uint8_t>(Pid));
  B.push_back(static_cast<std::uint8_t>(0x10 | (Index & 0x0F)));
  PutNoise(B, 184, Noise);
}

// Transport streams back to back, no file system, no gaps: 188-byte packets and 192-byte packets
// (arrival stamps 1800 apart) in turn, 0.5 to 8 MiB each. A stream never ends on a sector end, so
// the noise after its last packet ends its walk.
void MakeTransportImage(TImageWriter& Out, std::int64_t Bytes, std::vector<TPlaced>& Files) {
  TNoise noise{0x2545F4914F6CDD1DULL};
  TBytes stream;
  while (Out.Written < Bytes) {
    const bool stamped = Files.size() % 2 == 1;
    const std::uint32_t k = stamped ? 192 : 188;
    std::uint32_t packets = static_cast<std::uint32_t>(((noise.State >> 8) % (15u << 19) + (1u << 19)) / k);
    if (packets * k % 512 == 0) ++packets;
    stream.clear();
    for (std::uint32_t i = 0; i < packets; ++i) {
      if (stamped)
        for (int b = 3; b >= 0; --b) stream.push_back(static_cast<std::uint8_t>((i * 1800u) >> (8 * b)));
      PutTsPacket(stream, i % 10 == 0 ? 0x0000 : stamped ? 0x1011 : 0x0100, i, noise);
    }
    const std::int64_t streamBytes = static_cast<std::int64_t>(stream.size());
    PutNoise(stream, (512 - stream.size() % 512) % 512, noise);
    if (Out.Written + static_cast<std::int64_t>(stream.size()) > Bytes) break;
    Files.push_back({Out.Written, streamBytes});
    Out.Write(stream.data(), static_cast<std::int64_t>(stream.size()));
  }
}

bool MakeImage(const std::string& Path, bool Transport, std::int64_t Bytes, std::vector<TPlaced>& Files) {
  TImageWriter out{open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
  if (out.Fd < 0) return false;
  if (Transport)
    MakeTransportImage(out, Bytes, Files);
  else
    MakeMediaImage(out, Bytes, Files);
  // Noise sectors to the end.
  TNoise noise{0x9E3779B97F4A7C15ULL};
  TBytes rest(static_cast<std::size_t>(Bytes - out.Written));
  noise.Fill(rest.data(), rest.size());
  out.Write(rest.data(), static_cast<std::int64_t>(rest.size()));
  fsync(out.Fd);
  close(out.Fd);
  return true;
}

// Brings the whole image into the page cache.
void Warm(const std::string& Path) {
  int fd = open(Path.c_str(), O_RDONLY);
  std::vector<std::uint8_t> buffer(1 << 20);
  while (fd >= 0 && read(fd, buffer.data(), buffer.size()) > 0) {
  }
  if (fd >= 0) close(fd);
}

// Times the phases by the dialogs' show and close.
struct TTimedView : TProgressView {
  TProgressView& Real;
  TClock::time_point Shown{}, Closed{};
  std::int64_t Entries = 0;  // the found list's length when the dialog was shown
  explicit TTimedView(TProgressView& R) : Real(R) {}
  void SetFontName(const std::string& N) override { Real.SetFontName(N); }
  void SetCaption(const std::string& T) override { Real.SetCaption(T); }
  void SetLabel(int L, const std::string& T) override { Real.SetLabel(L, T); }
  std::string GetLabel(int L) const override { return Real.GetLabel(L); }
  void SetLabelLeftJustified(int L) override { Real.SetLabelLeftJustified(L); }
  void SetButtonCaption(int B, const std::string& T) override { Real.SetButtonCaption(B, T); }
  void Show() override { Shown = TClock::now(), Entries = FoundCount, Real.Show(); }
  void Close() override { Real.Close(), Closed = TClock::now(); }
};

// The least a recovery can cost: the image read once in 64 KiB reads, and each recovered file's
// bytes (Lengths: what the run saved of each placed file) written once into a new file and on
// the disk (a sync at the end, timed with the rest).
double Ideal(const std::string& Image, const std::vector<TPlaced>& Files, const std::vector<std::int64_t>& Lengths,
             const std::string& Folder) {
  const auto t0 = TClock::now();
  int in = open(Image.c_str(), O_RDONLY);
  std::vector<std::uint8_t> buffer(65536);
  std::size_t next = 0;  // the first file not yet finished
  int out = -1;
  std::int64_t at = 0;
  for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0; at += n) {
    const std::int64_t end = at + n;
    while (next < Files.size() && Files[next].Offset < end) {
      const std::int64_t fileEnd = Files[next].Offset + Lengths[next];
      if (out < 0 && Lengths[next] > 0)
        out = open((Folder + "/" + std::to_string(next)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      const std::int64_t from = std::max(at, Files[next].Offset), to = std::min(end, fileEnd);
      if (to > from && write(out, buffer.data() + (from - at), static_cast<std::size_t>(to - from)) != to - from)
        std::exit(1);
      if (fileEnd > end) break;
      if (out >= 0) close(out);
      out = -1;
      ++next;
    }
  }
  if (out >= 0) close(out);
  close(in);
  sync();
  return Seconds(t0, TClock::now());
}

bool SameBytes(const std::string& File, const std::string& Image, std::int64_t Offset, std::int64_t Length) {
  const int file = open(File.c_str(), O_RDONLY), image = open(Image.c_str(), O_RDONLY);
  std::vector<std::uint8_t> a(1 << 20), b(1 << 20);
  bool same = file >= 0 && image >= 0;
  for (std::int64_t done = 0; same && done < Length;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(Length - done, 1 << 20));
    same = pread(file, a.data(), n, done) == static_cast<ssize_t>(n) &&
           pread(image, b.data(), n, Offset + done) == static_cast<ssize_t>(n) && std::memcmp(a.data(), b.data(), n) == 0;
    done += static_cast<std::int64_t>(n);
  }
  if (file >= 0) close(file);
  if (image >= 0) close(image);
  return same;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  const bool transport = argc > 2 && std::string(argv[2]) == "ts";
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qargc = 1;
  QApplication app(qargc, argv);
  InstallVclSeams();
  if (std::getenv("QM_NO_PUMP")) Application->SetMessagePump(nullptr);
  SetModalResponder([](const TModalRequest& R) {
    std::printf("  [%s] %s\n", R.Caption.c_str(), R.Text.c_str());
    return TModalAnswer{IDOK, {}};
  });
  if (!FaceUnitInitialize()) std::puts("  (language texts not loaded: captions stay empty)");

  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qm-recovery-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern.data()) ? pattern : "/tmp";
  const std::string image = dir + "/source.img";

  std::vector<TPlaced> placed;
  std::printf("Making a %lld MiB image of %s in %s ...\n", static_cast<long long>(mib),
              transport ? "transport streams (188- and 192-byte packets)" : "AVI and WAV files among noise",
              dir.c_str());
  if (!MakeImage(image, transport, mib << 20, placed)) return 1;
  std::int64_t placedBytes = 0;
  for (const TPlaced& f : placed) placedBytes += f.Bytes;
  std::printf("  %zu files, %.1f MiB of them\n", placed.size(), placedBytes / 1048576.0);
  const std::int64_t imageBytes = mib << 20;

  Form1 = new TForm1();
  Form2 = new TForm2();
  Form3 = new TForm3();
  Form1->ApplyLanguage();
  SourceHandle = CreateFileA(image, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             INVALID_HANDLE_VALUE);
  // As an open finds an image without a file system: one sector per cluster, alignment unknown.
  Geometry = TVolumeGeometry{};
  Geometry.BytesPerSector = 512;
  Geometry.LastSector = imageBytes / 512 - 1;
  Geometry.SectorsPerCluster = 1;
  Geometry.ClusterAlignment = -1;
  Geometry.FileSystemKind = fkOther;
  DetectedGeometry = Geometry;
  SourceDrive = ~std::uint64_t{0};
  SourceName = image;
  Form1->SelectClusterItem(1);
  Form1->Edit3->SetText("0");
  Form1->Edit4->SetText(std::to_string(Geometry.LastSector));
  TypeSelection = 0x1FFE0u;  // every kind checked
  TTimedView form2(*Form2), form3(*Form3);
  SetProgressViews(&form2, &form3);
  Warm(image);

  const double mb = 1048576.0;
  std::vector<double> runs, ideals, ratios;
  bool whole = true;
  for (int round = 0; round < rounds; ++round) {
    const std::string out = dir + "/out", ideal = dir + "/ideal";
    std::filesystem::create_directory(out);
    std::filesystem::create_directory(ideal);
    Form1->Edit2->SetText(out);
    EmptyReadWindow();
    // Each timed part starts with nothing left to write back from the one before.
    sync();
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = TClock::now();
    Form1->Button12Click(nullptr);
    const double unsynced = Seconds(t0, TClock::now());
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // The run's time is until its files are on the disk, whatever it left to write back.
    sync();
    const double run = Seconds(t0, TClock::now());

    // What the run saved of each placed file, found by its name's letters.
    std::vector<std::int64_t> lengths(placed.size(), 0);
    std::int64_t recovered = 0;
    int recoveredFiles = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      std::string letters;
      SectorLetters(8, letters, placed[i].Offset / 512);
      for (const char* ext : {".AVI", ".WAV", ".TS", ".MTS"}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(out + "/" + letters + ext, ec);
        if (ec) continue;
        lengths[i] = static_cast<std::int64_t>(size), recovered += lengths[i], ++recoveredFiles;
        // The files lie whole in the image: what was saved must be its bytes there.
        if (round == 0 && !SameBytes(out + "/" + letters + ext, image, placed[i].Offset, lengths[i])) whole = false;
      }
      if (transport && lengths[i] != placed[i].Bytes) whole = false;
    }
    int outFiles = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(out)) ++outFiles;
    if (recoveredFiles != static_cast<int>(placed.size()) || outFiles != recoveredFiles) whole = false;
    sync();
    const double idealTime = Ideal(image, placed, lengths, ideal);
    runs.push_back(run), ideals.push_back(idealTime), ratios.push_back(run / idealTime);

    const double scan = Seconds(form3.Shown, form3.Closed);
    const double carve = Seconds(form2.Shown, form2.Closed);
    std::printf("\nRound %d: %d files saved (%.1f MiB), %u counted, %lld found-list entries\n", round + 1,
                recoveredFiles, recovered / mb, SavedCount, static_cast<long long>(form2.Entries));
    std::printf("  run %.2f s synced, %.2f s to its end (scan %.2f s %.0f MiB/s, passes %.2f s %.0f MiB/s of files "
                "written), %ld page faults\n",
                run, unsynced, scan, imageBytes / mb / scan, carve, recovered / mb / carve, after.ru_minflt - before.ru_minflt);
    std::printf("  ideal (image read once in 64 KiB reads, each file written once, synced) %.2f s;  run / ideal %.2f\n",
                idealTime, run / idealTime);
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    std::filesystem::remove_all(ideal, ec);
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  CloseHandle(SourceHandle);
  SourceHandle = INVALID_HANDLE_VALUE;

  auto least = [](const std::vector<double>& V) { return *std::min_element(V.begin(), V.end()); };
  std::printf("\n%s, %lld MiB, %d rounds, warm cache, synced: run min %.2f s median %.2f s (%.2f s/GiB);  ideal min %.2f s "
              "median %.2f s;  run / ideal min %.2f median %.2f;  peak memory (RSS) %.1f MiB\n",
              transport ? "transport streams" : "AVI and WAV", static_cast<long long>(mib), rounds, least(runs),
              Median(runs), least(runs) / (imageBytes / (1024.0 * mb)), least(ideals), Median(ideals), least(ratios),
              Median(ratios), usage.ru_maxrss / 1024.0);
  if (!whole) std::puts("NOT every file was recovered whole (first round: byte for byte)");

  SetProgressViews(nullptr, nullptr);
  delete Form3;
  delete Form2;
  delete Form1;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return whole ? 0 : 1;
}
