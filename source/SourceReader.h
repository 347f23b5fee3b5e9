// The open source: its geometry, 64-bit positioning, boot-sector detection and the windowed reader.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Files.h"

enum TFileSystemKind : std::uint8_t { fkFAT = 0, fkFAT32 = 1, fkNTFS = 2, fkExFAT = 3, fkOther = 4 };

struct TVolumeGeometry {
  std::uint32_t BytesPerSector = 512;
  std::int64_t LastSector = -1;
  std::uint32_t SectorsPerCluster = 1;
  std::int32_t ClusterAlignment = -1;  // first data sector mod SectorsPerCluster; -1 undetermined
  TFileSystemKind FileSystemKind = fkOther;
};

extern TVolumeGeometry DetectedGeometry;
extern TVolumeGeometry Geometry;

// The open source, owned by the main window's open and close.
extern THandle SourceHandle;    // read-only; INVALID_HANDLE_VALUE when none is open
extern std::uint64_t SourceDrive;  // identity of the opened device; 0 when closed
extern std::string SourceName;  // display name

// The selected sector range, inclusive; RangeEnd bounds every window fill.
extern std::int64_t RangeStart;
extern std::int64_t RangeEnd;

constexpr std::int32_t ReadWindowSize = 65536;

// The one read window of the open source. ReadWindowLength is what the last fill delivered: less
// than ReadWindowSize only when the source ends inside the window; bytes past it are never served.
extern std::uint8_t ReadWindow[ReadWindowSize];
extern std::int64_t ReadWindowStart;
extern std::int32_t ReadWindowLength;
extern bool ReadWindowValid;

std::int64_t SeekSource(THandle Handle, std::uint32_t Method, std::int64_t Offset);
// SourceLength: the source's length in bytes as its open measured it; a data area that would
// start past the sectors it holds leaves the alignment undetermined.
bool DetectFileSystem(THandle Handle, std::int64_t SourceLength);
std::uint32_t MakeCtlCode(std::uint32_t DeviceType, std::uint32_t Function, std::uint32_t Method,
                          std::uint32_t Access);
// Returns the number of bytes NOT delivered; what was delivered is the leading part.
std::int32_t ReadWindowed(void* Dest, std::int32_t Count, std::int64_t Offset);
// ReadWindowed with no copy when none is needed: when the window, filled by the same rules, holds
// all Count bytes at Offset, Data points at them there and Dest is left alone; otherwise the bytes
// are delivered into Dest as ReadWindowed delivers them, and Data is Dest. Same result, same
// device reads. Data points into the window only until the next read through it.
std::int32_t ReadWindowedInPlace(const std::uint8_t*& Data, void* Dest, std::int32_t Count, std::int64_t Offset);
void EmptyReadWindow();
// The one direct read beside the window (boot sector, viewer, one-sector retries): seeks Handle to
// Offset and reads Count bytes with one ReadFile. Returns the bytes read, or -1 when the seek or the
// read fails.
std::int32_t ReadSourceAt(THandle Handle, void* Dest, std::int32_t Count, std::int64_t Offset);

// For a reader that falls back on one-sector reads when the window cannot be filled: a fill fails
// whole on one bad sector, and so would every later fill that still reaches it. After a failed
// fill, the sectors are read on their own until one is read whole after one that was not (the bad
// sector is passed), or a window's span past the failed fill; then the window is tried again.
class TFillFailures {
 public:
  // True when the sector at Offset is to be read on its own, without trying the window.
  bool ReadAlone(std::int64_t Offset) const {
    return FFailedAt >= 0 && Offset >= FFailedAt && Offset < FFailedAt + ReadWindowSize;
  }
  void FillFailed(std::int64_t Offset) {
    FFailedAt = Offset;
    FMetBad = false;
  }
  void ReadAloneDone(bool Whole) {
    if (!Whole) FMetBad = true;
    else if (FMetBad) FFailedAt = -1;
  }

 private:
  std::int64_t FFailedAt = -1;
  bool FMetBad = false;
};
