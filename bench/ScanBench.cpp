// Throughput of the scan's reading pattern against a plain 64 KiB read loop over the same image.
// Usage: ScanBench [image path [size in MiB [rounds]]]. Without a path the image is made in a
// temporary folder and removed at the end; a given path is made (or reused when it has the size)
// and kept. Each figure is the best of its rounds (3 unless told): on a loaded machine, more
// rounds of a smaller image give steadier figures.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#if __has_include("engine/Classifier.h")
#include "engine/Classifier.h"
#define QM_HAVE_CLASSIFIER 1
#else
#define QM_HAVE_CLASSIFIER 0
#endif
#include "platform/Files.h"
#include "source/ByteFields.h"
#include "source/SourceReader.h"

namespace {

constexpr std::int64_t MiB = 1 << 20;
constexpr std::uint32_t SectorSize = 512;

std::uint64_t Rng = 0x9E3779B97F4A7C15ull;
std::uint64_t Next() {
  Rng ^= Rng << 13;
  Rng ^= Rng >> 7;
  Rng ^= Rng << 17;
  return Rng;
}

// One sector of a mix like a used disk: empty space, file data, text, and the heads of files
// whose signatures the scan looks for.
void MakeSector(std::uint8_t* S, std::uint64_t Index) {
  const unsigned kind = static_cast<unsigned>(Next() % 100);
  if (kind < 25) {
    std::memset(S, 0, SectorSize);
    return;
  }
  if (kind < 70) {
    for (std::uint32_t i = 0; i < SectorSize; i += 8) {
      const std::uint64_t v = Next();
      std::memcpy(S + i, &v, 8);
    }
  } else if (kind < 85) {
    static const char Words[] = "the quick brown fox jumps over the lazy dog 0123456789 ";
    for (std::uint32_t i = 0; i < SectorSize; ++i) S[i] = static_cast<std::uint8_t>(Words[(i + Index) % (sizeof Words - 1)]);
  } else {
    for (std::uint32_t i = 0; i < SectorSize; i += 8) {
      const std::uint64_t v = Next();
      std::memcpy(S + i, &v, 8);
    }
    switch (kind % 8) {
      case 0: std::memcpy(S, "\xFF\xD8\xFF\xE0\x00\x10JFIF", 10); break;
      case 1: std::memcpy(S, "RIFF\x00\x10\x00\x00" "AVI LIST", 16); break;
      case 2: std::memcpy(S, "\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01", 10); break;
      case 3: std::memcpy(S + 4, "ftypisom", 8); PutBE32(S, 0x18); break;
      case 4: for (std::uint32_t i = 0; i < SectorSize; i += 188) S[i] = 0x47; break;
      case 5: std::memcpy(S, "PK\x03\x04", 4); break;
      case 6: std::memcpy(S, "%PDF-1.4", 8); break;
      default: std::memcpy(S, "\x89PNG\r\n\x1A\n", 8); break;
    }
  }
}

bool MakeImage(const std::string& Path, std::int64_t Size) {
  struct stat st {};
  if (stat(Path.c_str(), &st) == 0 && st.st_size == Size) return true;
  FILE* f = std::fopen(Path.c_str(), "wb");
  if (!f) return false;
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(4 * MiB));
  std::uint64_t sector = 0;
  for (std::int64_t done = 0; done < Size; done += static_cast<std::int64_t>(chunk.size())) {
    for (std::size_t at = 0; at < chunk.size(); at += SectorSize) MakeSector(&chunk[at], sector++);
    if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
      std::fclose(f);
      return false;
    }
  }
  return std::fclose(f) == 0;
}

double Seconds(std::chrono::steady_clock::duration D) { return std::chrono::duration<double>(D).count(); }

// The plain loop: one 64 KiB ReadFile after another, touching one word of each.
double PlainLoop(THandle H, std::int64_t Size, std::uint64_t& Sink) {
  static std::uint8_t buffer[ReadWindowSize];
  SeekSource(H, 0, 0);
  const auto begin = std::chrono::steady_clock::now();
  for (std::int64_t done = 0; done < Size;) {
    DWORD got = 0;
    if (!ReadFile(H, buffer, ReadWindowSize, &got, nullptr) || got == 0) break;
    Sink += buffer[got / 2];
    done += got;
  }
  return Seconds(std::chrono::steady_clock::now() - begin);
}

// The scan's loop: one sector at a time through the window, read where it lies there (into the
// zero-filled 2048-byte buffer only when the window cannot hold it), each classified as the run
// does, by the sector's length. Classify false measures the reader alone.
double ScanLoop(THandle H, std::int64_t Size, std::uint64_t (&Kinds)[256], bool Classify) {
  SourceHandle = H;
  EmptyReadWindow();
  Geometry.BytesPerSector = SectorSize;
  RangeEnd = Size / SectorSize - 1;
  alignas(16) std::uint8_t buffer[2048] = {};
  const auto begin = std::chrono::steady_clock::now();
  for (std::int64_t s = 0; s <= RangeEnd; ++s) {
    const std::uint8_t* sector = nullptr;
    if (ReadWindowedInPlace(sector, buffer, static_cast<std::int32_t>(SectorSize), s * SectorSize) != 0) break;
    const std::size_t length = sector == buffer ? sizeof buffer : SectorSize;
#if QM_HAVE_CLASSIFIER
    ++Kinds[Classify ? static_cast<unsigned>(IdentifySector(sector, length)) : sector[0]];
#else
    (void)Classify, (void)length;
    ++Kinds[sector[0]];
#endif
  }
  return Seconds(std::chrono::steady_clock::now() - begin);
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  bool temporary = false;
  std::string dir;
  if (argc > 1 && argv[1][0] != 0) {
    path = argv[1];
  } else {
    const char* base = std::getenv("TMPDIR");
    dir = std::string(base && *base ? base : "/tmp") + "/qm_scanbench_XXXXXX";
    if (!mkdtemp(dir.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    path = dir + "/mixed.img";
    temporary = true;
  }
  const std::int64_t size = (argc > 2 ? std::atoll(argv[2]) : 2048) * MiB;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::printf("image %s, %" PRId64 " MiB of mixed 512-byte sectors\n", path.c_str(), size / MiB);
  std::fflush(stdout);
  if (!MakeImage(path, size)) {
    std::perror("writing the image");
    return 1;
  }
  const THandle h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, 0);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open the image\n");
    return 1;
  }
  std::uint64_t sink = 0;
  std::uint64_t kinds[256] = {};
  PlainLoop(h, size, sink);  // warms the cache so both loops read from memory
  double plain = 1e30, reader = 1e30, scan = 1e30;
  std::uint64_t readerKinds[256] = {};
  for (int round = 0; round < rounds; ++round) {
    plain = std::min(plain, PlainLoop(h, size, sink));
    reader = std::min(reader, ScanLoop(h, size, readerKinds, false));
    std::memset(kinds, 0, sizeof kinds);
    scan = std::min(scan, ScanLoop(h, size, kinds, true));
  }
  sink += readerKinds[0];
  CloseHandle(h);
  const double mib = static_cast<double>(size) / MiB;
  std::printf("classifier: %s\n", QM_HAVE_CLASSIFIER ? "IdentifySector" : "not built yet (first byte only)");
  std::printf("plain 64 KiB read loop: %8.1f MiB/s\n", mib / plain);
  std::printf("ReadWindowed per sector alone: %8.1f MiB/s\n", mib / reader);
  std::printf("scan loop (ReadWindowed + classify per sector): %8.1f MiB/s\n", mib / scan);
  std::printf("ratio scan/plain: %.3f (reader alone/plain: %.3f)\n", plain / scan, plain / reader);
  std::uint64_t hits = 0;
  for (int k = 1; k < 256; ++k) hits += kinds[k];
  std::printf("sectors %" PRId64 ", non-empty kinds %" PRIu64 " (sink %" PRIu64 ")\n", size / SectorSize, hits,
              sink & 0xFF);
  if (temporary) {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  return 0;
}
