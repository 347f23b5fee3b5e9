#include "source/SEShare.h"

#include <climits>
#include <cstring>

#include <unistd.h>

std::string ProgramFileName() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<std::size_t>(n));
}

std::string ProgramDir = ExtractDirWithSlash(ProgramFileName());

std::string ExtractDirWithSlash(const std::string& Path) {
  const std::size_t slash = Path.rfind('/');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

void AddBackslash(std::string& Path) {
  if (!Path.empty() && Path.back() != '/') Path += '/';
}

void ReadCString(TMemoryStream& Stream, std::string& Text) {
  const std::int64_t position = Stream.Position();
  const std::int64_t size = Stream.Size();
  if (position < 0 || position >= size) {
    Text.clear();
    return;
  }
  const auto* start = reinterpret_cast<const char*>(Stream.Memory() + position);
  const auto left = static_cast<std::size_t>(size - position);
  const void* nul = std::memchr(start, 0, left);
  const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : left;
  Text.assign(start, n);
  Stream.SetPosition(position + static_cast<std::int64_t>(n) + (nul ? 1 : 0));
}

bool LoadFileToStream(TMemoryStream& Stream, const std::wstring& FileName) {
  constexpr int Attempts = 11;
  std::unique_ptr<TNewFileStream> file;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    if (attempt > 0) Sleep(100);
    file = OpenFileStreamW(FileName, fmOpenRead | fmShareDenyWrite);
    if (file) break;
  }
  if (!file) return false;
  const std::int64_t size = file->GetSize64();
  // One memory block and one read take a 32-bit signed count at most.
  if (size < 0 || size > INT32_MAX) return false;
  Stream.SetSize(size);
  if (size > 0) {
    const std::int32_t got = file->Read(Stream.Memory(), static_cast<std::int32_t>(size));
    // A file cut shorter since its size was taken must not leave undefined bytes behind.
    if (got < size) Stream.SetSize(got);
  }
  Stream.SetPosition(0);
  return true;
}

void SwapBytes32(std::uint32_t& Value) {
  Value = (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}

std::string FormatPercent(std::int64_t Done, std::int64_t Total) {
  // No caller passes an empty total; it reads as nothing done rather than dividing by zero.
  const std::int64_t v = Total > 0 ? Done * 10000 / Total : 0;
  std::string s = std::to_string(v < 0 ? -v : v);
  while (s.size() < 3) s.insert(s.begin(), '0');
  s.insert(s.size() - 2, ".");
  if (v < 0) s.insert(s.begin(), '-');
  return s + "%";
}

std::unique_ptr<TNewFileStream> OpenFileStreamW(const std::wstring& FileName, std::uint16_t Mode) {
  // Clearing read-only lets a file of the same name be replaced; the source keeps its own.
  if (Mode == fmCreate && GetFileAttributesW(FileName) != INVALID_FILE_ATTRIBUTES &&
      !WritesOverSource(WideToUtf8(FileName), Mode))
    SetFileAttributesW(FileName, FILE_ATTRIBUTE_ARCHIVE);
  auto stream = std::make_unique<TNewFileStream>(FileName, Mode);
  if (stream->FileHandle == INVALID_HANDLE_VALUE) return nullptr;
  return stream;
}
