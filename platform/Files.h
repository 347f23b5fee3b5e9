// Win32 file and device calls over POSIX descriptors.
#pragma once

#include <cstdint>
#include <string>

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using THandle = std::intptr_t;

constexpr THandle INVALID_HANDLE_VALUE = -1;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Access, sharing, disposition.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD FILE_SHARE_DELETE = 4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// Error codes the layer reports through GetLastError.
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_CRC = 23;
constexpr DWORD ERROR_SEEK = 25;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

// A positioned transfer: ReadFile given one reads at Offset + OffsetHigh * 2^32, with no seek
// before it, and leaves the file position as it was.
struct OVERLAPPED {
  DWORD Offset = 0;
  DWORD OffsetHigh = 0;
};

// The length query of a partition.
constexpr DWORD IOCTL_DISK_GET_LENGTH_INFO = 0x7405C;
struct GET_LENGTH_INFORMATION {
  std::int64_t Length;
};

DWORD GetLastError();
void SetLastError(DWORD Code);
// The system's text for an error code (no trailing line break).
std::string SysErrorMessage(DWORD Code);

// Wide names are UTF-32 on this platform and are converted to UTF-8 paths. Every byte string
// comes back unchanged: a byte outside valid UTF-8 is carried as U+DC80 to U+DCFF.
std::string WideToUtf8(const std::wstring& Text);
std::wstring Utf8ToWide(const std::string& Text);

THandle CreateFileA(const std::string& FileName, DWORD DesiredAccess, DWORD ShareMode,
                    const void* SecurityAttributes, DWORD CreationDisposition,
                    DWORD FlagsAndAttributes, THandle TemplateFile);
THandle CreateFileW(const std::wstring& FileName, DWORD DesiredAccess, DWORD ShareMode,
                    const void* SecurityAttributes, DWORD CreationDisposition,
                    DWORD FlagsAndAttributes, THandle TemplateFile);
BOOL ReadFile(THandle File, void* Buffer, DWORD NumberOfBytesToRead, DWORD* NumberOfBytesRead,
              void* Overlapped);
BOOL WriteFile(THandle File, const void* Buffer, DWORD NumberOfBytesToWrite,
               DWORD* NumberOfBytesWritten, void* Overlapped);
DWORD SetFilePointer(THandle File, LONG DistanceToMove, LONG* DistanceToMoveHigh, DWORD MoveMethod);
BOOL SetEndOfFile(THandle File);
// A file's written data on its storage (fdatasync): false when the storage did not take it.
BOOL FlushFileBuffers(THandle File);
// Starts writing Count bytes of a file at Offset to its storage, without waiting for them, so
// that a flush later has less to wait for; a hint, which nothing fails.
void StartWriteBack(THandle File, std::int64_t Offset, std::int64_t Count);
BOOL CloseHandle(THandle Object);
BOOL DeviceIoControl(THandle Device, DWORD IoControlCode, const void* InBuffer, DWORD InBufferSize,
                     void* OutBuffer, DWORD OutBufferSize, DWORD* BytesReturned, void* Overlapped);

// What a handle reads: a disk (a regular file or a block device), a character device, a pipe (a
// FIFO or a socket), or unknown (also for a handle that is not open).
constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;
DWORD GetFileType(THandle File);

DWORD GetFileAttributesA(const std::string& FileName);
DWORD GetFileAttributesW(const std::wstring& FileName);
BOOL SetFileAttributesA(const std::string& FileName, DWORD Attributes);
BOOL SetFileAttributesW(const std::wstring& FileName, DWORD Attributes);
BOOL DeleteFileA(const std::string& FileName);
BOOL DeleteFileW(const std::wstring& FileName);
bool FileExists(const std::string& FileName);
bool DirectoryExists(const std::string& Name);

void Sleep(DWORD Milliseconds);

// Test hooks: make reads of chosen byte ranges of one file fail, writes to files under a folder
// fail once they would grow a file past a size, or chosen calls on files under a folder fail.
// Checked only while installed.
namespace TestHooks {
void AddUnreadableRange(const std::string& FileName, std::int64_t Begin, std::int64_t End);
void ClearUnreadableRanges();
// Writes to files whose path starts with Prefix fail (ERROR_DISK_FULL) past MaxFileSize bytes.
void SetWriteLimit(const std::string& Prefix, std::int64_t MaxFileSize);
void ClearWriteLimit();
// Calls on files whose path starts with Prefix fail as on a failing disk (ERROR_CRC): WriteFile,
// FlushFileBuffers, CloseHandle (which still closes) and SetEndOfFile, as Calls selects.
constexpr std::uint32_t FailWrite = 1, FailSync = 2, FailClose = 4, FailCut = 8;
void SetFailingCalls(const std::string& Prefix, std::uint32_t Calls);
void ClearFailingCalls();
// Calls made so far, counted for tests that check how often a reader goes to the device.
std::uint64_t ReadFileCalls();
std::uint64_t SetFilePointerCalls();
// Files cut by CreateFile's create-always or truncate-existing, or by SetEndOfFile.
std::uint64_t CutCalls();
}  // namespace TestHooks
