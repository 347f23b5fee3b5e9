#include "source/SourceReader.h"

#include <cstring>

#include "source/ByteFields.h"

TVolumeGeometry DetectedGeometry;
TVolumeGeometry Geometry;
THandle SourceHandle = INVALID_HANDLE_VALUE;
std::uint64_t SourceDrive = 0;
std::string SourceName;
std::int64_t RangeStart = 0;
std::int64_t RangeEnd = -1;

// Page-aligned so that a device opened for direct transfers could read into it as it stands.
alignas(4096) std::uint8_t ReadWindow[ReadWindowSize];
std::int64_t ReadWindowStart = 0;
std::int32_t ReadWindowLength = 0;
bool ReadWindowValid = false;

std::int64_t SeekSource(THandle Handle, std::uint32_t Method, std::int64_t Offset) {
  LONG high = static_cast<LONG>(Offset >> 32);
  SetLastError(NO_ERROR);  // the low dword all ones is a failure only if an error is then reported
  const DWORD low = SetFilePointer(Handle, static_cast<LONG>(static_cast<std::uint32_t>(Offset)), &high, Method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low);
}

std::int32_t ReadSourceAt(THandle Handle, void* Dest, std::int32_t Count, std::int64_t Offset) {
  if (Count < 0 || SeekSource(Handle, FILE_BEGIN, Offset) == -1) return -1;
  DWORD got = 0;
  if (!ReadFile(Handle, Dest, static_cast<DWORD>(Count), &got, nullptr)) return -1;
  return static_cast<std::int32_t>(got);
}

std::uint32_t MakeCtlCode(std::uint32_t DeviceType, std::uint32_t Function, std::uint32_t Method,
                          std::uint32_t Access) {
  return (DeviceType << 16) | (Access << 14) | (Function << 2) | Method;
}

namespace {

bool TagIs(const std::uint8_t* Boot, int Offset, const char (&Tag)[9]) {
  return std::memcmp(Boot + Offset, Tag, 8) == 0;
}

// A data area that begins at or beyond the source's end lies outside what can be read: like one
// past the volume's stated end, it tells nothing of the clusters.
bool PastTheSource(std::int64_t FirstSector, std::int64_t SourceLength, std::uint32_t BytesPerSector) {
  return FirstSector >= SourceLength / static_cast<std::int64_t>(BytesPerSector);
}

// FAT12/16 and FAT32 share the data-area arithmetic once the FAT size is known.
bool FinishFat(const std::uint8_t* Boot, std::uint32_t FatSize, std::int64_t SourceLength) {
  const std::uint16_t bytesPerSector = GetLE16(Boot + 11);
  // A zero sector size would divide by zero below and is no real volume.
  if (bytesPerSector == 0) return false;
  DetectedGeometry.BytesPerSector = bytesPerSector;
  const std::uint32_t rootSectors = (static_cast<std::uint32_t>(GetLE16(Boot + 17)) * 32) / bytesPerSector;
  // Formed in 32 bits with wrap-around, then taken as signed, as the volume's own arithmetic does.
  const std::uint32_t first = static_cast<std::uint32_t>(GetLE16(Boot + 14)) +
                              static_cast<std::uint32_t>(Boot[16]) * FatSize + rootSectors;
  const auto firstDataSector = static_cast<std::int32_t>(first);
  // A damaged boot sector (a data area before the volume's start, or past its end or the
  // source's) tells nothing of the clusters: the alignment is left to the run's vote, the rest
  // of the geometry stands.
  const std::uint16_t totalSectors16 = GetLE16(Boot + 19);
  const std::uint32_t totalSectors = totalSectors16 != 0 ? totalSectors16 : GetLE32(Boot + 32);
  if (firstDataSector < 0 || (totalSectors != 0 && first >= totalSectors) ||
      PastTheSource(firstDataSector, SourceLength, bytesPerSector)) {
    DetectedGeometry.ClusterAlignment = -1;
  } else {
    DetectedGeometry.ClusterAlignment =
        firstDataSector % static_cast<std::int32_t>(DetectedGeometry.SectorsPerCluster);
  }
  return true;
}

}  // namespace

bool DetectFileSystem(THandle Handle, std::int64_t SourceLength) {
  std::uint8_t boot[512];
  // A short read (a source under 512 bytes) leaves part of the sector undefined: not recognised.
  if (ReadSourceAt(Handle, boot, sizeof boot, 0) != static_cast<std::int32_t>(sizeof boot)) return false;
  if (GetLE16(boot + 510) != 0xAA55) return false;

  if (TagIs(boot, 54, "FAT12   ") || TagIs(boot, 54, "FAT16   ")) {
    DetectedGeometry.FileSystemKind = fkFAT;
    DetectedGeometry.SectorsPerCluster = boot[13];
    if (boot[13] < 1 || boot[13] > 128) return false;
    return FinishFat(boot, GetLE16(boot + 22), SourceLength);
  }
  if (TagIs(boot, 82, "FAT32   ")) {
    DetectedGeometry.FileSystemKind = fkFAT32;
    DetectedGeometry.SectorsPerCluster = boot[13];
    if (boot[13] < 1 || boot[13] > 64) return false;
    return FinishFat(boot, GetLE32(boot + 36), SourceLength);
  }
  if (TagIs(boot, 3, "NTFS    ")) {
    DetectedGeometry.FileSystemKind = fkNTFS;
    const std::uint16_t bytesPerSector = GetLE16(boot + 11);
    if (bytesPerSector == 0) return false;
    DetectedGeometry.BytesPerSector = bytesPerSector;
    DetectedGeometry.SectorsPerCluster = boot[13];
    if (boot[13] < 1 || boot[13] > 128) return false;
    DetectedGeometry.ClusterAlignment = 0;
    return true;
  }
  if (TagIs(boot, 3, "EXFAT   ")) {
    DetectedGeometry.FileSystemKind = fkExFAT;
    DetectedGeometry.BytesPerSector = 1u << (boot[108] % 32);
    DetectedGeometry.SectorsPerCluster = 1u << (boot[109] % 32);
    if (DetectedGeometry.SectorsPerCluster > 256) return false;
    const std::uint32_t heapOffset = GetLE32(boot + 88);
    DetectedGeometry.ClusterAlignment =
        PastTheSource(heapOffset, SourceLength, DetectedGeometry.BytesPerSector)
            ? -1
            : static_cast<std::int32_t>(heapOffset % DetectedGeometry.SectorsPerCluster);
    return true;
  }
  return false;
}

void EmptyReadWindow() { ReadWindowValid = false; }

namespace {

// Everything but a request that the window already holds whole: fills, straddles, the limit.
// With View, a request that a fill brings wholly into the window is not copied: *View points at it.
[[gnu::noinline]] std::int32_t ReadThroughWindow(void* Dest, std::int32_t Count, std::int64_t Offset,
                                                 const std::uint8_t** View) {
  if (Count <= 0) return 0;
  // No source byte lies before 0; a negative offset could never be covered by a fill.
  if (Offset < 0) return Count;
  auto* dest = static_cast<std::uint8_t*>(Dest);
  const std::int64_t limit = (RangeEnd + 1) * static_cast<std::int64_t>(Geometry.BytesPerSector);
  bool justFilled = false;
  for (;;) {
    if (ReadWindowValid && Offset >= ReadWindowStart) {
      const std::int64_t windowEnd = ReadWindowStart + ReadWindowLength;
      if (Offset < windowEnd) {
        const std::int64_t inWindow = windowEnd - Offset;
        const auto n = static_cast<std::int32_t>(inWindow < Count ? inWindow : Count);
        if (View && n == Count && dest == Dest) {
          *View = ReadWindow + (Offset - ReadWindowStart);
          return 0;
        }
        std::memcpy(dest, ReadWindow + (Offset - ReadWindowStart), static_cast<std::size_t>(n));
        Offset += n;
        dest += n;
        Count -= n;
        if (Count == 0) return 0;
        justFilled = false;
        continue;
      }
      // A short fill stopped at the source's end: nothing lies at or past it.
      if (ReadWindowLength < ReadWindowSize) return Count;
    }
    if (justFilled || Offset >= limit) return Count;
    // Without an open source nothing is read, and the window stays as it is.
    if (SourceHandle == INVALID_HANDLE_VALUE) return Count;
    std::int64_t start = Offset;
    if (start > limit - ReadWindowSize) start = limit - ReadWindowSize;
    if (start < 0) start = 0;
    // One positioned read per fill, no seek before it.
    OVERLAPPED at;
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(start));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(start) >> 32);
    DWORD got = 0;
    if (!ReadFile(SourceHandle, ReadWindow, ReadWindowSize, &got, &at)) {
      // The failed read may have overwritten part of the buffer.
      ReadWindowValid = false;
      return Count;
    }
    ReadWindowStart = start;
    ReadWindowLength = static_cast<std::int32_t>(got);
    ReadWindowValid = true;
    justFilled = true;
  }
}

bool WindowHolds(std::int32_t Count, std::int64_t Offset) {
  return ReadWindowValid && Count > 0 && Offset >= ReadWindowStart &&
         Offset + Count <= ReadWindowStart + ReadWindowLength;
}

}  // namespace

std::int32_t ReadWindowed(void* Dest, std::int32_t Count, std::int64_t Offset) {
  // The scan's case, kept small so that it needs no stack frame of its own: a request wholly
  // inside the window. The copy stays a library call with a run-time size; expanded inline for a
  // constant sector size it becomes a slow string move.
  if (WindowHolds(Count, Offset)) {
    std::memcpy(Dest, ReadWindow + (Offset - ReadWindowStart), static_cast<std::size_t>(Count));
    return 0;
  }
  return ReadThroughWindow(Dest, Count, Offset, nullptr);
}

std::int32_t ReadWindowedInPlace(const std::uint8_t*& Data, void* Dest, std::int32_t Count, std::int64_t Offset) {
  if (WindowHolds(Count, Offset)) {
    Data = ReadWindow + (Offset - ReadWindowStart);
    return 0;
  }
  Data = static_cast<const std::uint8_t*>(Dest);
  return ReadThroughWindow(Dest, Count, Offset, &Data);
}
