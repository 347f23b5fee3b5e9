#include "source/NTFStream.h"

#include "platform/Drives.h"
#include "source/SourceReader.h"

bool OpenModeArgs(std::uint16_t Mode, TOpenModeArgs& Args) {
  if (Mode == fmCreate || Mode == fmCreateNew) {
    Args = {GENERIC_READ | GENERIC_WRITE, 0, Mode == fmCreate ? DWORD{CREATE_ALWAYS} : DWORD{CREATE_NEW}};
    return true;
  }
  static constexpr DWORD Access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
  static constexpr DWORD Sharing[] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE};
  const unsigned access = Mode & 3u;
  const unsigned sharing = (Mode & 0xF0u) >> 4;
  // No caller uses access 3 or a sharing part above 4; they open nothing rather than guess.
  if (access > 2 || sharing > 4) return false;
  Args = {Access[access], Sharing[sharing], OPEN_EXISTING};
  return true;
}

// Only a name that exists can be the source under another name, and a create-new opens nothing
// that exists; where a new file may go is decided before it is made (the output folder, the
// backup's target).
bool WritesOverSource(const std::string& FileName, std::uint16_t Mode) {
  TOpenModeArgs args{};
  return OpenModeArgs(Mode, args) && (args.DesiredAccess & GENERIC_WRITE) != 0 && Mode != fmCreateNew &&
         SourceHandle != INVALID_HANDLE_VALUE && FileExists(FileName) &&
         SourceOverlap(FileName, SourceHandle) != TSourceOverlap::None;
}

// A failed read returns 0, just as the end of the file does, so the result alone cannot tell them
// apart.
std::int32_t TNTHandleStream::Read(void* Buffer, std::int32_t Count) {
  if (Count <= 0) return 0;
  DWORD got = 0;
  if (!ReadFile(Handle, Buffer, static_cast<DWORD>(Count), &got, nullptr)) return 0;
  return static_cast<std::int32_t>(got);
}

std::int32_t TNTHandleStream::Write(const void* Buffer, std::int32_t Count) {
  if (Count <= 0) return 0;
  DWORD put = 0;
  if (!WriteFile(Handle, Buffer, static_cast<DWORD>(Count), &put, nullptr)) return 0;
  return static_cast<std::int32_t>(put);
}

std::int64_t TNTHandleStream::Seek64(std::int64_t Offset, std::uint16_t Origin) {
  LONG high = static_cast<LONG>(Offset >> 32);
  // The offset travels as two halves: 0x180000000 goes in as high 1 and low 0x80000000. The call
  // overwrites high with the upper half of the new position.
  const DWORD low = SetFilePointer(Handle, static_cast<LONG>(static_cast<std::uint32_t>(Offset)), &high, Origin);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low);
}

std::int64_t TNTHandleStream::SetPosition64(std::int64_t Position) { return Seek64(Position, FILE_BEGIN); }

std::int64_t TNTHandleStream::GetSize64() {
  const std::int64_t position = Seek64(0, FILE_CURRENT);
  const std::int64_t size = Seek64(0, FILE_END);
  // Measuring moved the position to the end, so the saved one is put back.
  Seek64(position, FILE_BEGIN);
  return size;
}

void TNTHandleStream::SetSize64(std::int64_t Size) {
  // A size such as 0xFFFFFFFF legitimately returns a low dword of all ones, so a stale error code
  // must not make it look like a failure.
  SetLastError(NO_ERROR);
  const std::int64_t position = Seek64(Size, FILE_BEGIN);
  // A refused move would leave the old position and cut the file there, so it fails instead.
  if (static_cast<DWORD>(position) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
    throw EWin32Error(GetLastError());
  if (!SetEndOfFile(Handle)) throw EWin32Error(GetLastError());
}

bool TNTHandleStream::Flush() { return FlushFileBuffers(Handle) != 0; }

TNewFileStream::TNewFileStream(const std::string& FileName, std::uint16_t Mode) {
  TOpenModeArgs args{};
  if (!OpenModeArgs(Mode, args)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  if (WritesOverSource(FileName, Mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return;
  }
  FileHandle = CreateFileA(FileName, args.DesiredAccess, args.ShareMode, nullptr,
                           args.CreationDisposition, FILE_ATTRIBUTE_NORMAL, 0);
  Handle = FileHandle;
}

TNewFileStream::TNewFileStream(const std::wstring& FileName, std::uint16_t Mode) {
  TOpenModeArgs args{};
  if (!OpenModeArgs(Mode, args)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  if (WritesOverSource(WideToUtf8(FileName), Mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return;
  }
  FileHandle = CreateFileW(FileName, args.DesiredAccess, args.ShareMode, nullptr,
                           args.CreationDisposition, FILE_ATTRIBUTE_NORMAL, 0);
  Handle = FileHandle;
}

TNewFileStream::~TNewFileStream() { Close(); }

bool TNewFileStream::Close() {
  if (Handle < 0) return true;
  const bool closed = CloseHandle(Handle) != 0;
  Handle = FileHandle = INVALID_HANDLE_VALUE;
  return closed;
}
