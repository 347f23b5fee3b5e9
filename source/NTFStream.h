// Streams over file handles with signed 64-bit positions and sizes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Classes.h"

// Open modes of TNewFileStream and OpenFileStreamW.
constexpr std::uint16_t fmCreate = 0xFFFF;        // read and write, no sharing, emptied or made
constexpr std::uint16_t fmCreateNew = 0xFFFB;     // as fmCreate, but only made: fails on any name that exists
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

// The stream over Handle. Its 32-bit positioning (Seek, and so GetPosition, GetSize, CopyFrom)
// is left abstract and raises EAbstractError: positions go through the 64-bit calls only.
class TNTHandleStream : public TStream {
 public:
  TNTHandleStream(const TNTHandleStream&) = delete;
  TNTHandleStream& operator=(const TNTHandleStream&) = delete;

  std::int32_t Read(void* Buffer, std::int32_t Count) override;
  std::int32_t Write(const void* Buffer, std::int32_t Count) override;

  // The new position as the platform reports it (low dword all ones when the move failed).
  std::int64_t Seek64(std::int64_t Offset, std::uint16_t Origin);
  std::int64_t SetPosition64(std::int64_t Position);
  std::int64_t GetSize64();
  // Raises EWin32Error when the file cannot take the size; the position ends at the new end.
  void SetSize64(std::int64_t Size);
  // The data written so far on the file's storage; false when it could not be put there.
  bool Flush();

  THandle Handle = INVALID_HANDLE_VALUE;

 protected:
  TNTHandleStream() = default;
};

// Opens a file by name; a failed open leaves FileHandle (and Handle) at INVALID_HANDLE_VALUE.
class TNewFileStream : public TNTHandleStream {
 public:
  TNewFileStream(const std::string& FileName, std::uint16_t Mode);
  TNewFileStream(const std::wstring& FileName, std::uint16_t Mode);
  ~TNewFileStream() override;

  // Closes the file now; false when the close reported a failure (data that never reached the
  // storage). The stream holds no file afterwards.
  bool Close();

  THandle FileHandle = INVALID_HANDLE_VALUE;
};

// The CreateFile arguments of an open mode; false for a mode no file can be opened with.
struct TOpenModeArgs {
  DWORD DesiredAccess;
  DWORD ShareMode;
  DWORD CreationDisposition;
};
bool OpenModeArgs(std::uint16_t Mode, TOpenModeArgs& Args);

// True when opening FileName with Mode would write over the open source through another name (a
// link, a loop device's backing file); TNewFileStream then opens nothing.
bool WritesOverSource(const std::string& FileName, std::uint16_t Mode);
