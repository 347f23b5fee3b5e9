/*
 * Implements a stream base whose size query, whole-buffer transfers and copy rest on virtual Read,
 * Write and Seek, a memory block as a concrete stream, and components that delete what they own.
 * The memory stream keeps size and capacity apart; bytes gained by growth are zeroed, overwritten
 * or, in SetSizeUnfilled, left to the caller.
 */
#include "platform/Classes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

EWin32Error::EWin32Error(DWORD Code)
    : Exception([Code] {
        char head[64];
        std::snprintf(head, sizeof head, "Win32 Error.  Code: %d.\n", static_cast<int>(Code));
        return std::string(head) + SysErrorMessage(Code);
      }()),
      ErrorCode(Code) {}

std::int64_t TStream::Seek(std::int64_t, std::uint16_t) { throw EAbstractError(); }

void TStream::SetSize(std::int64_t) {}

std::int64_t TStream::GetSize() {
  // The size is learnt by seeking to the end, so the old position is saved first and restored
  // afterwards.
  const std::int64_t pos = Seek(0, soFromCurrent);
  const std::int64_t size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

void TStream::ReadBuffer(void* Buffer, std::int32_t Count) {
  // A short transfer raises, but the bytes that did move stay moved.
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, std::int32_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
  if (Count == 0) {
    // GetSize restores the position it finds, so rewinding first makes the copy start at byte 0.
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  constexpr std::int32_t Chunk = 61440;
  // One buffer of at most a chunk serves the whole copy: 100000 bytes go as 61440 and then 38560.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(Count, Chunk)));
  const std::int64_t total = Count;
  while (Count > 0) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(Count, Chunk));
    Source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    Count -= n;
  }
  return total;
}

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

std::int32_t TMemoryStream::Read(void* Buffer, std::int32_t Count) {
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(Count, FSize - FPosition));
  std::memcpy(Buffer, FMemory + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int32_t TMemoryStream::Write(const void* Buffer, std::int32_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  const std::int64_t end = FPosition + Count;
  if (end > FSize) {
    // This can throw, and it runs before any field changes, so a failed growth leaves the stream
    // as it was.
    if (end > FCapacity) SetCapacity(end);
    // A write past the end leaves a gap; it reads as zeros, not as stale heap bytes.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition = end;
  return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, std::uint16_t Origin) {
  // Positions are not checked here. One past the end or below zero is kept, and Read then returns
  // 0; Write fills the gap in the first case and returns 0 in the second.
  switch (Origin) {
    case soFromBeginning: FPosition = Offset; break;
    case soFromCurrent: FPosition += Offset; break;
    case soFromEnd: FPosition = FSize + Offset; break;
    default: break;
  }
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
  const std::int64_t oldSize = FSize;
  SetSizeUnfilled(NewSize);
  // Grown bytes read as zeros until written.
  if (FSize > oldSize) std::memset(FMemory + oldSize, 0, static_cast<std::size_t>(FSize - oldSize));
}

void TMemoryStream::SetSizeUnfilled(std::int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  SetCapacity(NewSize);
  FSize = NewSize;
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::SetCapacity(std::int64_t NewCapacity) {
  // Grow in 8 KiB steps so repeated small writes do not reallocate each time.
  constexpr std::int64_t Delta = 8192;
  // Rounds up to a multiple of 8192, a power of two: 1 becomes 8192 and 8193 becomes 16384.
  if (NewCapacity > 0) NewCapacity = (NewCapacity + Delta - 1) & ~(Delta - 1);
  if (NewCapacity == FCapacity) return;
  if (NewCapacity == 0) {
    std::free(FMemory);
    FMemory = nullptr;
  } else {
    // A failed realloc keeps the old block alive, so FMemory is replaced only after the check.
    void* p = std::realloc(FMemory, static_cast<std::size_t>(NewCapacity));
    if (!p) throw EOutOfMemory();
    FMemory = static_cast<std::uint8_t*>(p);
  }
  FCapacity = NewCapacity;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Source) {
  Source.SetPosition(0);
  const std::int64_t n = Source.GetSize();
  SetSize(n);
  std::int64_t done = 0;
  while (done < n) {
    // ReadBuffer takes a 32-bit count, so a large stream is read in pieces of at most 1 GiB.
    const auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(n - done, 1 << 30));
    Source.ReadBuffer(FMemory + done, chunk);
    done += chunk;
  }
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& Dest) {
  std::int64_t done = 0;
  // Saving starts at the first byte whatever FPosition is, and leaves FPosition alone.
  while (done < FSize) {
    const auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(FSize - done, 1 << 30));
    Dest.WriteBuffer(FMemory + done, chunk);
    done += chunk;
  }
}

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  while (!FComponents.empty()) delete FComponents.back();  // each child removes itself
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::RemoveComponent(TComponent* Child) {
  // The destructor's loop depends on this removal: without it, the owner would find the same
  // pointer again and delete it twice.
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), Child), FComponents.end());
}
