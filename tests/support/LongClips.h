// Long camera clips laid out in sparse image files: an ISO media file (MOV or MP4) whose media data
// runs past 2 GiB and 4 GiB, with a moov that holds real sample tables, and a few JPEG frames at
// their places; everything else is left as holes. With the checks that such files need: whether
// the temp file system keeps holes, and byte comparisons that stream.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/MediaFiles.h"
#include "support/PictureFiles.h"
#include "support/RecoveryKit.h"

namespace kit {

using TPieces = std::vector<std::pair<std::int64_t, TBytes>>;

// A folder for images of several GiB that are mostly holes: on a tmpfs when one is mounted at
// /dev/shm (holes read there at memory speed and take no page cache), else in the temp folder.
struct TSparseDir : TTempDir {
  TSparseDir() : TTempDir(Base()) {}
  static std::string Base() {
    struct statfs st {};
    constexpr long TmpfsMagic = 0x01021994;
    if (statfs("/dev/shm", &st) == 0 && st.f_type == TmpfsMagic && access("/dev/shm", W_OK) == 0)
      return "/dev/shm";
    return std::filesystem::temp_directory_path().string();
  }
};

// Writes Pieces into a new file of Bytes bytes, the rest left as holes. Empty when it stands;
// otherwise why the file system cannot hold it (the test is then skipped).
inline std::string WriteHoledFile(const std::string& Path, std::int64_t Bytes, const TPieces& Pieces) {
  const int fd = open(Path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot create " + Path;
  bool written = ftruncate(fd, Bytes) == 0;
  std::int64_t data = 0;
  for (const auto& [at, b] : Pieces) {
    written = written && pwrite(fd, b.data(), b.size(), at) == static_cast<ssize_t>(b.size());
    data += static_cast<std::int64_t>(b.size());
  }
  struct stat st {};
  const bool sparse = written && fstat(fd, &st) == 0 && st.st_blocks * 512 < data + (64 << 20);
  close(fd);
  if (!written) return "the file system of " + Path + " takes no file of " + std::to_string(Bytes) + " bytes";
  if (!sparse) return "the file system of " + Path + " keeps no sparse files";
  return {};
}

// Bytes on disk of a file (its holes take none).
inline std::int64_t AllocatedBytes(const std::string& Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

// True when the file at Path holds exactly the Length bytes of Source at Offset; read in blocks.
inline bool SameBytes(const std::string& Path, const std::string& Source, std::int64_t Offset, std::int64_t Length,
                      std::string* Where = nullptr) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(Path, ec);
  if (ec || static_cast<std::int64_t>(size) != Length) {
    if (Where) *Where = ec ? "missing" : "size " + std::to_string(size) + ", not " + std::to_string(Length);
    return false;
  }
  const int a = open(Path.c_str(), O_RDONLY | O_CLOEXEC), b = open(Source.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::uint8_t> x(1 << 20), y(1 << 20);
  bool same = a >= 0 && b >= 0;
  for (std::int64_t at = 0; same && at < Length;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(Length - at, static_cast<std::int64_t>(x.size())));
    same = pread(a, x.data(), n, at) == static_cast<ssize_t>(n) &&
           pread(b, y.data(), n, Offset + at) == static_cast<ssize_t>(n);
    if (same && std::memcmp(x.data(), y.data(), n) != 0) {
      same = false;
      if (Where) {
        const auto i = std::mismatch(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin()).first - x.begin();
        *Where = "first difference at byte " + std::to_string(at + i);
      }
    }
    at += static_cast<std::int64_t>(n);
  }
  if (a >= 0) close(a);
  if (b >= 0) close(b);
  return same;
}

// An ISO media file laid out by position: ftyp, then moov and mdat in either order. The frames
// are JPEGs, one a sample and a chunk of the one track; the first follows the mdat header, the
// others lie at the file offsets asked for. Sample offsets go to co64 once one passes 32 bits.
struct TLongIso {
  TPieces Pieces;  // file offsets
  std::int64_t Size = 0;
  std::vector<std::int64_t> FrameAt;
  std::vector<TBytes> Frames;
};

inline void PutBoxHeader(TBytes& B, std::uint32_t Size, const char* Type) {
  PutBE32(B, Size);
  PutTag(B, Type);
}

// A container box around Payload.
inline TBytes Boxed(const char* Type, const TBytes& Payload) {
  TBytes b;
  PutBoxHeader(b, static_cast<std::uint32_t>(Payload.size() + 8), Type);
  b.insert(b.end(), Payload.begin(), Payload.end());
  return b;
}

// A moov of one track: a chunk of one sample per frame, the sizes and offsets given.
inline TBytes MakeTrackMoov(const std::vector<std::uint32_t>& Sizes, const std::vector<std::int64_t>& Offsets) {
  const bool wide = std::any_of(Offsets.begin(), Offsets.end(), [](std::int64_t o) { return o > 0xFFFFFFFFll; });
  const auto count = static_cast<std::uint32_t>(Sizes.size());
  TBytes stsc, stsz, offsets;
  for (std::uint32_t v : {0u, 1u, 1u, 1u, 1u}) PutBE32(stsc, v);  // one run: from chunk 1, one sample each
  PutBE32(stsz, 0), PutBE32(stsz, 0), PutBE32(stsz, count);
  for (std::uint32_t s : Sizes) PutBE32(stsz, s);
  PutBE32(offsets, 0), PutBE32(offsets, count);
  for (std::int64_t o : Offsets) wide ? PutBE64(offsets, static_cast<std::uint64_t>(o)) : PutBE32(offsets, static_cast<std::uint32_t>(o));
  TBytes stbl = Boxed("stsc", stsc);
  for (const TBytes& t : {Boxed("stsz", stsz), Boxed(wide ? "co64" : "stco", offsets)}) stbl.insert(stbl.end(), t.begin(), t.end());
  TBytes moov;
  PutMoov(moov, 108 + 8);  // mvhd alone
  const TBytes trak = Boxed("trak", Boxed("mdia", Boxed("minf", Boxed("stbl", stbl))));
  moov.insert(moov.end(), trak.begin(), trak.end());
  PatchBE32(moov, 0, static_cast<std::uint32_t>(moov.size()));
  return moov;
}

// Brand: "qt  " (a MOV) or "mp42" (an MP4). LargeMdat: the mdat's size in 64 bits (size field 1).
// FramesAt: file offsets of the frames after the first; the mdat ends TailBytes after the last.
inline TLongIso MakeLongIso(const char* Brand, bool MoovFirst, bool LargeMdat, const std::vector<std::int64_t>& FramesAt,
                            std::int64_t TailBytes = 5000) {
  TLongIso f;
  std::vector<std::uint32_t> sizes;
  for (std::size_t i = 0; i <= FramesAt.size(); ++i) {
    f.Frames.push_back(pics::MakeJpeg(0, 2000 + 700 * i, static_cast<std::uint32_t>(60 + i)));
    sizes.push_back(static_cast<std::uint32_t>(f.Frames.back().size()));
  }
  TBytes head;
  PutFtyp(head, Brand);
  const std::int64_t mdatHeader = LargeMdat ? 16 : 8;
  // The moov's size does not hang on the offsets' values, only on their width.
  std::vector<std::int64_t> offsets(sizes.size(), 0);
  offsets.back() = FramesAt.empty() ? 0 : FramesAt.back();
  const std::int64_t moovBytes = static_cast<std::int64_t>(MakeTrackMoov(sizes, offsets).size());
  const std::int64_t mdatAt = static_cast<std::int64_t>(head.size()) + (MoovFirst ? moovBytes : 0);
  f.FrameAt.push_back(mdatAt + mdatHeader);
  f.FrameAt.insert(f.FrameAt.end(), FramesAt.begin(), FramesAt.end());
  const std::int64_t mdatEnd = f.FrameAt.back() + sizes.back() + TailBytes;
  const TBytes moov = MakeTrackMoov(sizes, f.FrameAt);
  if (MoovFirst) head.insert(head.end(), moov.begin(), moov.end());
  const std::uint64_t mdatSize = static_cast<std::uint64_t>(mdatEnd - mdatAt);
  if (LargeMdat) {
    PutBoxHeader(head, 1, "mdat");
    PutBE64(head, mdatSize);
  } else {
    if (mdatSize > 0xFFFFFFFFu) throw std::out_of_range("MakeLongIso: a 32-bit mdat past 4 GiB");
    PutBoxHeader(head, static_cast<std::uint32_t>(mdatSize), "mdat");
  }
  f.Pieces.emplace_back(0, head);
  for (std::size_t i = 0; i < f.Frames.size(); ++i) f.Pieces.emplace_back(f.FrameAt[i], f.Frames[i]);
  f.Size = mdatEnd;
  if (!MoovFirst) {
    f.Pieces.emplace_back(mdatEnd, moov);
    f.Size += static_cast<std::int64_t>(moov.size());
  }
  return f;
}

// An AVI of several RIFF chunks laid out by position: the first, of form "AVI ", FirstBytes long
// (a small AVI's lists, then a JUNK chunk to its end), then chunks of form "AVIX" of the sizes
// given, each a movi list that opens with a video chunk of a JPEG frame.
struct TLongAvi {
  TPieces Pieces;
  std::int64_t Size = 0;
  std::vector<std::int64_t> FrameAt;
};

inline TLongAvi MakeLongAvi(std::int64_t FirstBytes, const std::vector<std::int64_t>& AvixBytes) {
  TLongAvi f;
  TBytes head = MakeAvi(3, 1000, 70);
  Patch32(head, 4, static_cast<std::uint32_t>(FirstBytes - 8));
  PutTag(head, "JUNK");
  Put32(head, static_cast<std::uint32_t>(FirstBytes - static_cast<std::int64_t>(head.size()) - 4));
  f.Pieces.emplace_back(0, head);
  f.Size = FirstBytes;
  for (std::int64_t bytes : AvixBytes) {
    const TBytes jpeg = pics::MakeJpeg(0, 3000, static_cast<std::uint32_t>(71 + f.FrameAt.size()));
    TBytes b;
    PutTag(b, "RIFF");
    Put32(b, static_cast<std::uint32_t>(bytes - 8));
    PutTag(b, "AVIX");
    PutTag(b, "LIST");
    Put32(b, static_cast<std::uint32_t>(bytes - 20));
    PutTag(b, "movi");
    PutTag(b, "00dc");
    Put32(b, static_cast<std::uint32_t>(jpeg.size()));
    f.FrameAt.push_back(f.Size + static_cast<std::int64_t>(b.size()));
    b.insert(b.end(), jpeg.begin(), jpeg.end());
    f.Pieces.emplace_back(f.Size, b);
    f.Size += bytes;
  }
  return f;
}

}  // namespace kit
