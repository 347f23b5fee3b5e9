/*
 * Maps Win32-style calls straight onto Linux system calls, with the descriptor number itself as
 * the handle, so no handle table exists and CloseHandle ends the descriptor's life. Failures are
 * translated from errno and kept per thread for GetLastError, while success resets that code to
 * NO_ERROR in the calls that report through it. Wide-name variants convert the name and hand over
 * to the narrow ones. Reads, writes, flushes, cuts and closes first ask a shared set of test hooks
 * whether they should fail. CreateFileA takes the sharing lock before it cuts a file, an order
 * that protects contents another opener is using.
 */
#include "platform/Files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Per thread, so a failure in one thread cannot overwrite the code another is about to read. Read
// it right after the failing call: the next successful one on the same thread sets it back to
// NO_ERROR. FileExists, DirectoryExists, StartWriteBack and Sleep leave it alone.
thread_local DWORD LastError = NO_ERROR;

// Several errno values share one code, so the exact cause is lost for those in the table: a full
// disk, an exceeded quota and a file over the size limit all become ERROR_DISK_FULL. Others keep
// their number: ELOOP (40) becomes 0x20000028, which SysErrorMessage can turn back into text.
DWORD ErrnoToWin32(int e) {
  switch (e) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EIO: return ERROR_CRC;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOTTY:
    case ENOTBLK: return ERROR_INVALID_FUNCTION;
    default: return 0x20000000u | static_cast<DWORD>(e);  // customer bit: a raw errno
  }
}

// The 0 returned is the BOOL for failure, so a BOOL function can fail in one statement. Functions
// that return a handle, a position or attributes ignore it and return their own failure value.
BOOL FailWith(DWORD code) {
  LastError = code;
  return 0;
}

// Must run before any other library call that could change errno, close included.
BOOL FailErrno() { return FailWith(ErrnoToWin32(errno)); }

// A range of one file whose reads are to fail, with End exclusive. The file is known by device and
// inode, so it still matches after a rename or through another hard link.
struct TUnreadable {
  dev_t Dev;
  ino_t Ino;
  std::int64_t Begin, End;
};

// Lock guards the vector and the two prefixes. The atomics are tested before the lock is taken, so
// calls pay only for an atomic load while no hook is installed.
struct THooks {
  std::mutex Lock;
  std::vector<TUnreadable> Unreadable;
  std::atomic<bool> HasUnreadable{false};
  std::string WritePrefix;
  std::atomic<std::int64_t> WriteMax{-1};
  std::string FailPrefix;
  std::atomic<std::uint32_t> FailCalls{0};
};

// Plain tallies that order nothing between threads, hence the relaxed updates.
std::atomic<std::uint64_t> ReadCalls{0};
std::atomic<std::uint64_t> SeekCalls{0};
std::atomic<std::uint64_t> Cuts{0};

// Counts the attempt before making it, so a cut that fails is in the tally as well.
int Cut(int fd, off_t length) {
  Cuts.fetch_add(1, std::memory_order_relaxed);
  return ftruncate(fd, length);
}

// Built on first use, which makes it available even to code that runs during static
// initialization; the language makes that first construction thread-safe.
THooks& Hooks() {
  static THooks hooks;
  return hooks;
}

// Begin: where the read starts, -1 for the file position.
bool ReadFaults(int fd, std::int64_t begin, std::int64_t count) {
  THooks& h = Hooks();
  if (!h.HasUnreadable) return false;
  // A read without an explicit offset starts at the file position, which has to be looked up to
  // compare it with the ranges. Seeking by 0 does not move it.
  if (begin < 0) begin = lseek(fd, 0, SEEK_CUR);
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  std::lock_guard<std::mutex> guard(h.Lock);
  // Overlap of half-open ranges: with 512 to 1024 unreadable, 512 bytes read at 0 pass (512 > 512
  // is false), while 100 bytes at 1000 fail. One shared byte fails the whole read.
  for (const TUnreadable& u : h.Unreadable)
    if (u.Dev == st.st_dev && u.Ino == st.st_ino && begin < u.End && begin + count > u.Begin)
      return true;
  return false;
}

// Whether the file open on fd lies under Prefix.
bool UnderPrefix(int fd, const std::string& Prefix) {
  // The kernel gives the path of the open file with links already resolved, so Prefix has to be an
  // absolute, resolved path to match. The comparison is by characters, not by folder: "/tmp/a"
  // also matches "/tmp/ab", and "/tmp/a/" does not.
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  // readlink does not terminate its result; the size passed above keeps one byte free for this
  // zero.
  path[n] = 0;
  return std::strncmp(path, Prefix.c_str(), Prefix.size()) == 0;
}

// Judges the write as a whole by where it would end: with a limit of 1000 and the position at 900,
// 100 bytes pass and 101 are refused, with none of them written.
bool WriteFaults(int fd, std::int64_t count) {
  THooks& h = Hooks();
  if (h.WriteMax < 0) return false;
  std::lock_guard<std::mutex> guard(h.Lock);
  if (!UnderPrefix(fd, h.WritePrefix)) return false;
  const off_t pos = lseek(fd, 0, SEEK_CUR);
  return pos + count > h.WriteMax;
}

// Call is one of the TestHooks bits. The descriptor must still be open, since its path is read
// through it.
bool CallFails(int fd, std::uint32_t call) {
  THooks& h = Hooks();
  if (!(h.FailCalls & call)) return false;
  std::lock_guard<std::mutex> guard(h.Lock);
  return UnderPrefix(fd, h.FailPrefix);
}

}  // namespace

DWORD GetLastError() { return LastError; }
void SetLastError(DWORD Code) { LastError = Code; }

std::string SysErrorMessage(DWORD Code) {
  switch (Code) {
    case NO_ERROR: return "The operation completed successfully.";
    case ERROR_INVALID_FUNCTION: return "Incorrect function.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough storage is available to process this command.";
    case ERROR_CRC: return "Data error (cyclic redundancy check).";
    case ERROR_SHARING_VIOLATION:
      return "The process cannot access the file because it is being used by another process.";
    case ERROR_FILE_EXISTS: return "The file exists.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    case ERROR_NEGATIVE_SEEK:
      return "An attempt was made to move the file pointer before the beginning of the file.";
    default:
      // Undoes the default case of ErrnoToWin32: the low 16 bits are the errno, so 0x20000028
      // gives the text for 40.
      if (Code & 0x20000000u) return std::strerror(static_cast<int>(Code & 0xFFFFu));
      return "Unknown error.";
  }
}

// A byte that is not part of a valid UTF-8 sequence travels as one code point of this range and
// comes back as itself, so every 8-bit name survives the trip through a wide one.
constexpr std::uint32_t EscapedByteBase = 0xDC00;

std::string WideToUtf8(const std::wstring& Text) {
  std::string out;
  out.reserve(Text.size());
  for (wchar_t wc : Text) {
    auto c = static_cast<std::uint32_t>(wc);
    // Must be tested before the general cases, or the three-byte branch would encode these values
    // as surrogates. U+DCE9 gives back the single byte E9.
    if (c >= EscapedByteBase + 0x80 && c <= EscapedByteBase + 0xFF) {
      out += static_cast<char>(c - EscapedByteBase);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring Utf8ToWide(const std::string& Text) {
  std::wstring out;
  out.reserve(Text.size());
  const std::size_t size = Text.size();
  for (std::size_t i = 0; i < size;) {
    const auto b = static_cast<unsigned char>(Text[i]);
    // Number of continuation bytes the lead byte calls for, or -1 if it cannot start a sequence:
    // 80 to BF are continuation bytes, C0 and C1 could only start overlong forms, and F5 and up
    // would pass U+10FFFF.
    const int extra = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2
                    : b >= 0xF0 && b <= 0xF4 ? 3 : -1;
    // The mask keeps the lead byte's payload: 1F for one continuation byte, 0F for two, 07 for
    // three.
    std::uint32_t c = extra <= 0 ? b : b & (0x3Fu >> extra);
    // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
    // from reading past the end.
    bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < size;
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(Text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3Fu);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not valid either; an
    // encoded surrogate read as such would come back as other bytes.
    if (valid && ((extra == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
                  (extra == 3 && (c < 0x10000 || c > 0x10FFFF))))
      valid = false;
    // Only the lead byte is consumed and the bytes after it are judged afresh, so a text ending in
    // E2 82 yields U+DCE2 and U+DC82. ASCII never gets here, so the result stays within U+DC80 to
    // U+DCFF.
    if (!valid) {
      out += static_cast<wchar_t>(EscapedByteBase + b);
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Security attributes, flags and the template handle are ignored. After the open, each failing
// step closes the descriptor before it returns, so a failed call leaves none behind.
THandle CreateFileA(const std::string& FileName, DWORD DesiredAccess, DWORD ShareMode,
                    const void*, DWORD CreationDisposition, DWORD, THandle) {
  // Close-on-exec keeps a program started later from inheriting the descriptor, and with it the
  // flock, which lasts as long as any copy of the descriptor is open.
  int flags = O_CLOEXEC;
  const bool rd = DesiredAccess & GENERIC_READ, wr = DesiredAccess & GENERIC_WRITE;
  flags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  switch (CreationDisposition) {
    // A new file is made where the name is, never where a link of that name leads.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
    // No O_TRUNC here: it would empty the file before the lock shows whether another opener has
    // it. The cut comes further down, once the lock is held.
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING: break;
    default: FailWith(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  if (FileName.empty()) {
    FailWith(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Like CreateFile, an open never waits for the other end of a named pipe; reads and writes
  // then block as before.
  const int fd = open(FileName.c_str(), flags | O_NONBLOCK, 0666);
  if (fd < 0) {
    FailErrno();
    return INVALID_HANDLE_VALUE;
  }
  // O_NONBLOCK served the open alone; left on, reads and writes on a pipe would fail with EAGAIN
  // instead of waiting.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat st {};
  // Linux opens a folder for reading without complaint, so it is refused here, with the code that
  // EISDIR gives when a folder is opened for writing.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    FailWith(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Sharing between opens: sharing nothing is exclusive, anything else is shared.
  if (flock(fd, (ShareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // Saved because close may change errno.
    const int e = errno;
    close(fd);
    FailWith(e == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrnoToWin32(e));
    return INVALID_HANDLE_VALUE;
  }
  // Devices and pipes have no length to cut. The type from the earlier fstat still holds, but the
  // size may have changed before the lock was granted, so it is asked again.
  if ((CreationDisposition == CREATE_ALWAYS || CreationDisposition == TRUNCATE_EXISTING) && S_ISREG(st.st_mode)) {
    // A file still empty under the lock (a new one, as a rule) is not cut: on ext4 a cut to 0
    // makes the last close write the whole file back at once, in the writer's thread.
    struct stat locked {};
    if ((fstat(fd, &locked) != 0 || locked.st_size != 0) && Cut(fd, 0) != 0) {
      // Ahead of close, so that the errno of the cut is the one reported.
      FailErrno();
      close(fd);
      return INVALID_HANDLE_VALUE;
    }
  }
  LastError = NO_ERROR;
  return fd;
}

THandle CreateFileW(const std::wstring& FileName, DWORD DesiredAccess, DWORD ShareMode,
                    const void* SecurityAttributes, DWORD CreationDisposition,
                    DWORD FlagsAndAttributes, THandle TemplateFile) {
  return CreateFileA(WideToUtf8(FileName), DesiredAccess, ShareMode, SecurityAttributes,
                     CreationDisposition, FlagsAndAttributes, TemplateFile);
}

// Keeps reading until the count is met or the file ends, so a short count with success means end
// of file, and on a pipe the call waits for the full count. An error midway returns failure but
// still reports the bytes already in Buffer.
BOOL ReadFile(THandle File, void* Buffer, DWORD NumberOfBytesToRead, DWORD* NumberOfBytesRead,
              void* Overlapped) {
  if (NumberOfBytesRead) *NumberOfBytesRead = 0;
  const int fd = static_cast<int>(File);
  ReadCalls.fetch_add(1, std::memory_order_relaxed);
  if (File < 0) return FailWith(ERROR_INVALID_HANDLE);
  const auto* at = static_cast<const OVERLAPPED*>(Overlapped);
  // OffsetHigh 1 with Offset 0x10 is 0x100000010. The -1 stands for "use the file position"; an
  // offset with its top bit set turns negative and is rejected next.
  const auto offset = at ? static_cast<off_t>((static_cast<std::uint64_t>(at->OffsetHigh) << 32) | at->Offset) : -1;
  if (at && offset < 0) return FailWith(ERROR_INVALID_PARAMETER);
  if (ReadFaults(fd, offset, NumberOfBytesToRead)) return FailWith(ERROR_CRC);
  DWORD done = 0;
  auto* p = static_cast<char*>(Buffer);
  while (done < NumberOfBytesToRead) {
    const ssize_t n = at ? pread(fd, p + done, NumberOfBytesToRead - done, offset + done)
                         : read(fd, p + done, NumberOfBytesToRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (NumberOfBytesRead) *NumberOfBytesRead = done;
      return FailErrno();
    }
    if (n == 0) break;  // end of file: what was read is the result
    done += static_cast<DWORD>(n);
  }
  if (NumberOfBytesRead) *NumberOfBytesRead = done;
  LastError = NO_ERROR;
  return 1;
}

// The last parameter is ignored, so data goes to the file position even if an OVERLAPPED is
// passed. Partial writes are continued; after an error the count tells how much was written before
// it.
BOOL WriteFile(THandle File, const void* Buffer, DWORD NumberOfBytesToWrite,
               DWORD* NumberOfBytesWritten, void*) {
  if (NumberOfBytesWritten) *NumberOfBytesWritten = 0;
  const int fd = static_cast<int>(File);
  if (File < 0) return FailWith(ERROR_INVALID_HANDLE);
  if (WriteFaults(fd, NumberOfBytesToWrite)) return FailWith(ERROR_DISK_FULL);
  if (CallFails(fd, TestHooks::FailWrite)) return FailWith(ERROR_CRC);
  DWORD done = 0;
  const auto* p = static_cast<const char*>(Buffer);
  while (done < NumberOfBytesToWrite) {
    const ssize_t n = write(fd, p + done, NumberOfBytesToWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (NumberOfBytesWritten) *NumberOfBytesWritten = done;
      return FailErrno();
    }
    done += static_cast<DWORD>(n);
  }
  if (NumberOfBytesWritten) *NumberOfBytesWritten = done;
  LastError = NO_ERROR;
  return 1;
}

DWORD SetFilePointer(THandle File, LONG DistanceToMove, LONG* DistanceToMoveHigh, DWORD MoveMethod) {
  SeekCalls.fetch_add(1, std::memory_order_relaxed);
  // With a high part, the two halves form one signed 64-bit distance. The low half goes through an
  // unsigned type so that its sign does not spill into the high half: high -1 and low -16 give
  // -16, high 1 and low 0 give 4 GiB. Without a high part, the low half alone is signed.
  std::int64_t distance = DistanceToMoveHigh
                              ? static_cast<std::int64_t>(
                                    (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*DistanceToMoveHigh)) << 32) |
                                    static_cast<std::uint32_t>(DistanceToMove))
                              : static_cast<std::int64_t>(DistanceToMove);
  const int whence = MoveMethod == FILE_BEGIN ? SEEK_SET : MoveMethod == FILE_CURRENT ? SEEK_CUR
                   : MoveMethod == FILE_END   ? SEEK_END : -1;
  if (File < 0) {
    FailWith(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  if (whence < 0) {
    FailWith(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  const off_t pos = lseek(static_cast<int>(File), static_cast<off_t>(distance), whence);
  if (pos < 0) {
    // whence is already known to be valid, so EINVAL points to the resulting position. A pipe
    // fails with ESPIPE instead, which travels as a raw errno.
    FailWith(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrnoToWin32(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (!DistanceToMoveHigh && pos > 0xFFFFFFFFll) {
    // Without the high dword the new position must fit 32 bits.
    FailWith(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (DistanceToMoveHigh) *DistanceToMoveHigh = static_cast<LONG>(static_cast<std::uint64_t>(pos) >> 32);
  // Needed to tell success from failure: position 0xFFFFFFFF has the same low half as
  // INVALID_SET_FILE_POINTER, and only GetLastError separates the two.
  LastError = NO_ERROR;
  return static_cast<DWORD>(static_cast<std::uint64_t>(pos) & 0xFFFFFFFFu);
}

// Makes the current position the file's length, so the caller seeks first. A position past the end
// grows the file, and the added part reads as zeros.
BOOL SetEndOfFile(THandle File) {
  if (File < 0) return FailWith(ERROR_INVALID_HANDLE);
  const int fd = static_cast<int>(File);
  const off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return FailErrno();
  if (CallFails(fd, TestHooks::FailCut)) return FailWith(ERROR_CRC);
  if (Cut(fd, pos) != 0) return FailErrno();
  LastError = NO_ERROR;
  return 1;
}

DWORD GetFileType(THandle File) {
  struct stat st {};
  if (File < 0 || fstat(static_cast<int>(File), &st) != 0) {
    FailErrno();
    return FILE_TYPE_UNKNOWN;
  }
  LastError = NO_ERROR;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

BOOL FlushFileBuffers(THandle File) {
  if (File < 0) return FailWith(ERROR_INVALID_HANDLE);
  const int fd = static_cast<int>(File);
  if (CallFails(fd, TestHooks::FailSync)) return FailWith(ERROR_CRC);
  // Interrupted syncs are repeated, as the data is not known to be stored until one succeeds. A
  // descriptor that cannot be synced, such as a pipe, fails with ERROR_INVALID_PARAMETER.
  while (fdatasync(fd) != 0)
    if (errno != EINTR) return FailErrno();
  LastError = NO_ERROR;
  return 1;
}

void StartWriteBack(THandle File, std::int64_t Offset, std::int64_t Count) {
  // A count of 0 is kept out because sync_file_range takes it to mean everything up to the end of
  // the file. The result is dropped and LastError stays as it was.
  if (File >= 0 && Offset >= 0 && Count > 0)
    sync_file_range(static_cast<int>(File), static_cast<off_t>(Offset), static_cast<off_t>(Count),
                    SYNC_FILE_RANGE_WRITE);
}

BOOL CloseHandle(THandle Object) {
  if (Object < 0) return FailWith(ERROR_INVALID_HANDLE);
  // Asked before close, because the hook finds the file's path through the descriptor. The
  // simulated failure is reported only after the real close, so the handle is gone then too and
  // must not be closed again.
  const bool fails = CallFails(static_cast<int>(Object), TestHooks::FailClose);
  // Not retried on EINTR: the descriptor is gone either way.
  if (close(static_cast<int>(Object)) != 0) return FailErrno();
  if (fails) return FailWith(ERROR_CRC);
  LastError = NO_ERROR;
  return 1;
}

BOOL DeviceIoControl(THandle Device, DWORD IoControlCode, const void*, DWORD, void* OutBuffer,
                     DWORD OutBufferSize, DWORD* BytesReturned, void*) {
  if (BytesReturned) *BytesReturned = 0;
  if (Device < 0) return FailWith(ERROR_INVALID_HANDLE);
  // The length query is the one control code served. On a regular file the ioctl below fails with
  // ENOTTY, which also comes out as ERROR_INVALID_FUNCTION, so callers need another way to size an
  // image file.
  if (IoControlCode != IOCTL_DISK_GET_LENGTH_INFO) return FailWith(ERROR_INVALID_FUNCTION);
  if (!OutBuffer || OutBufferSize < sizeof(GET_LENGTH_INFORMATION)) return FailWith(ERROR_INVALID_PARAMETER);
  std::uint64_t length = 0;
  if (ioctl(static_cast<int>(Device), BLKGETSIZE64, &length) != 0) return FailErrno();
  GET_LENGTH_INFORMATION info{static_cast<std::int64_t>(length)};
  // Copied bytewise, so OutBuffer needs no particular alignment.
  std::memcpy(OutBuffer, &info, sizeof info);
  if (BytesReturned) *BytesReturned = sizeof info;
  LastError = NO_ERROR;
  return 1;
}

DWORD GetFileAttributesA(const std::string& FileName) {
  struct stat st {};
  if (stat(FileName.c_str(), &st) != 0) {
    FailErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  // Links are followed. Read-only reflects the owner's write bit, not whether this process may
  // write: mode 0444 gives READONLY, 0644 gives ARCHIVE, and a writable folder gives DIRECTORY
  // alone.
  DWORD attrs = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if (!(st.st_mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
  else if (!S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_ARCHIVE;
  LastError = NO_ERROR;
  return attrs;
}

DWORD GetFileAttributesW(const std::wstring& FileName) { return GetFileAttributesA(WideToUtf8(FileName)); }

BOOL SetFileAttributesA(const std::string& FileName, DWORD Attributes) {
  struct stat st {};
  if (stat(FileName.c_str(), &st) != 0) return FailErrno();
  // Drops the file type and keeps the permission, set-id and sticky bits, so that chmod changes
  // nothing but the owner's write bit: read-only turns 0664 into 0464, and clearing it turns that
  // back into 0664. Other attributes are ignored without an error.
  mode_t mode = st.st_mode & 07777;
  mode = (Attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  if (chmod(FileName.c_str(), mode) != 0) return FailErrno();
  LastError = NO_ERROR;
  return 1;
}

BOOL SetFileAttributesW(const std::wstring& FileName, DWORD Attributes) {
  return SetFileAttributesA(WideToUtf8(FileName), Attributes);
}

BOOL DeleteFileA(const std::string& FileName) {
  struct stat st {};
  // lstat looks at the name itself, so a link to a folder is deleted as a link, while a real
  // folder is refused. unlink goes by the rights on the containing folder, so a read-only file can
  // be deleted.
  if (lstat(FileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
  if (unlink(FileName.c_str()) != 0) return FailErrno();
  LastError = NO_ERROR;
  return 1;
}

BOOL DeleteFileW(const std::wstring& FileName) { return DeleteFileA(WideToUtf8(FileName)); }

// True for devices and pipes too, not just regular files. A dangling link or a path that cannot be
// reached gives false, and the reason is not reported.
bool FileExists(const std::string& FileName) {
  struct stat st {};
  return stat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Name) {
  struct stat st {};
  return !Name.empty() && stat(Name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void Sleep(DWORD Milliseconds) {
  // 1500 ms becomes 1 s and 500000000 ns; nanosleep rejects a nanosecond part of a full second or
  // more.
  timespec ts{static_cast<time_t>(Milliseconds / 1000), static_cast<long>(Milliseconds % 1000) * 1000000L};
  // nanosleep stores the time left in ts, so a signal resumes the wait rather than starting it
  // over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

namespace TestHooks {

// The file must exist already: if stat fails, nothing is installed and nobody is told. A file
// later created anew under this name is usually another inode and is not affected. Ranges add up
// until cleared.
void AddUnreadableRange(const std::string& FileName, std::int64_t Begin, std::int64_t End) {
  struct stat st {};
  if (stat(FileName.c_str(), &st) != 0) return;
  THooks& h = Hooks();
  std::lock_guard<std::mutex> guard(h.Lock);
  h.Unreadable.push_back({st.st_dev, st.st_ino, Begin, End});
  h.HasUnreadable = true;
}

void ClearUnreadableRanges() {
  THooks& h = Hooks();
  std::lock_guard<std::mutex> guard(h.Lock);
  h.Unreadable.clear();
  h.HasUnreadable = false;
}

// Replaces any earlier limit. A MaxFileSize of 0 refuses each non-empty write under Prefix, and a
// negative one switches the check off.
void SetWriteLimit(const std::string& Prefix, std::int64_t MaxFileSize) {
  THooks& h = Hooks();
  std::lock_guard<std::mutex> guard(h.Lock);
  h.WritePrefix = Prefix;
  h.WriteMax = MaxFileSize;
}

void ClearWriteLimit() {
  THooks& h = Hooks();
  std::lock_guard<std::mutex> guard(h.Lock);
  h.WritePrefix.clear();
  h.WriteMax = -1;
}

// Replaces the earlier selection rather than adding to it. Calls is a sum of the Fail bits:
// FailSync | FailClose is 6.
void SetFailingCalls(const std::string& Prefix, std::uint32_t Calls) {
  THooks& h = Hooks();
  std::lock_guard<std::mutex> guard(h.Lock);
  h.FailPrefix = Prefix;
  h.FailCalls = Calls;
}

void ClearFailingCalls() {
  THooks& h = Hooks();
  std::lock_guard<std::mutex> guard(h.Lock);
  h.FailPrefix.clear();
  h.FailCalls = 0;
}

// Nothing resets these counters, so a test compares the values before and after. Reads and seeks
// are counted on entry, including those refused for a bad handle.
std::uint64_t ReadFileCalls() { return ReadCalls.load(std::memory_order_relaxed); }
std::uint64_t SetFilePointerCalls() { return SeekCalls.load(std::memory_order_relaxed); }
std::uint64_t CutCalls() { return Cuts.load(std::memory_order_relaxed); }

}  // namespace TestHooks
