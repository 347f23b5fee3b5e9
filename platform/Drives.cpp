#include "platform/Drives.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string DevText(dev_t Dev) { return std::to_string(major(Dev)) + ":" + std::to_string(minor(Dev)); }

std::string FirstLine(const fs::path& File) {
  std::ifstream in(File);
  std::string line;
  std::getline(in, line);
  return line;
}

bool ParseDev(const std::string& Text, dev_t* Dev) {
  unsigned maj = 0, min = 0;
  char colon = 0;
  std::istringstream in(Text);
  if (!(in >> maj >> colon >> min) || colon != ':') return false;
  *Dev = makedev(maj, min);
  return true;
}

// The file system's devices: st_dev itself and, for file systems whose st_dev is not a block
// device (btrfs, for example), the device the mount table names as their source.
std::vector<dev_t> FileSystemDevices(dev_t Dev) {
  std::vector<dev_t> devs{Dev};
  std::ifstream mounts("/proc/self/mountinfo");
  const std::string want = DevText(Dev);
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream in(line);
    std::string id, parent, majmin;
    if (!(in >> id >> parent >> majmin) || majmin != want) continue;
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source;
    tail >> type >> source;
    struct stat st {};
    if (source.rfind("/dev/", 0) == 0 && stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
      devs.push_back(st.st_rdev);
  }
  return devs;
}

// What a name leads to: a block device by its number, any other file by its file system and inode.
struct TStorage {
  bool Device;
  dev_t Dev;
  ino_t Ino;
  auto operator<=>(const TStorage&) const = default;
};
using TStorageSet = std::set<TStorage>;

TStorage DeviceStorage(dev_t Dev) { return {true, Dev, 0}; }

TStorage StorageOf(const struct stat& St) {
  return S_ISBLK(St.st_mode) ? DeviceStorage(St.st_rdev) : TStorage{false, St.st_dev, St.st_ino};
}

void AddDeviceAndBelow(dev_t Dev, int Depth, TStorageSet& Seen);

// A file or device and everything its bytes lie on: a device's own chain, or a file's file system
// devices and what lies below them.
void AddStatBelow(const struct stat& St, int Depth, TStorageSet& Seen) {
  if (S_ISBLK(St.st_mode)) return AddDeviceAndBelow(St.st_rdev, Depth, Seen);
  if (Depth > 8 || !Seen.insert(StorageOf(St)).second) return;
  for (dev_t d : FileSystemDevices(St.st_dev)) AddDeviceAndBelow(d, Depth + 1, Seen);
}

// A device, the whole disk of a partition, the devices a mapped device is built over, and the
// file behind a loop device.
void AddDeviceAndBelow(dev_t Dev, int Depth, TStorageSet& Seen) {
  if (Depth > 8 || !Seen.insert(DeviceStorage(Dev)).second) return;
  std::error_code ec;
  const fs::path sys = fs::canonical(fs::path("/sys/dev/block") / DevText(Dev), ec);
  if (ec) return;
  dev_t below{};
  if (fs::exists(sys / "partition", ec) && ParseDev(FirstLine(sys.parent_path() / "dev"), &below))
    AddDeviceAndBelow(below, Depth + 1, Seen);
  for (const auto& slave : fs::directory_iterator(sys / "slaves", ec))
    if (ParseDev(FirstLine(slave.path() / "dev"), &below)) AddDeviceAndBelow(below, Depth + 1, Seen);
  struct stat backing {};
  const std::string backingName = FirstLine(sys / "loop" / "backing_file");
  if (!backingName.empty() && stat(backingName.c_str(), &backing) == 0)
    AddStatBelow(backing, Depth + 1, Seen);
}

// The loop driver's own word on its backing file (also for a partition of a loop device): it
// holds where the sysfs name does not, for a file renamed, deleted or named in another mount
// namespace.
void AddLoopBacking(int Fd, dev_t Dev, TStorageSet& Seen) {
  std::error_code ec;
  const fs::path sys = fs::canonical(fs::path("/sys/dev/block") / DevText(Dev), ec);
  // Only a loop driver is asked a loop question.
  if (ec || !(fs::exists(sys / "loop", ec) || fs::exists(sys.parent_path() / "loop", ec))) return;
  loop_info64 info {};
  if (ioctl(Fd, LOOP_GET_STATUS64, &info) != 0) return;
  // The kernel's own 32-bit device encoding: 12 bits of major, 20 of minor.
  const auto code = static_cast<std::uint32_t>(info.lo_device);
  const dev_t dev = makedev((code & 0xFFF00u) >> 8, (code & 0xFFu) | ((code >> 12) & 0xFFF00u));
  Seen.insert({false, dev, static_cast<ino_t>(info.lo_inode)});
}

// Everything a path's bytes may end up on. A name that exists counts as itself; one still to be
// made by the nearest folder that exists.
bool PathBelow(const std::string& Path, TStorageSet& Below, TStorage* Named) {
  std::error_code ec;
  fs::path p = fs::absolute(Path, ec);
  if (ec) return false;
  struct stat st {};
  const bool exists = stat(p.c_str(), &st) == 0;
  if (!exists) {
    do {
      if (!p.has_relative_path()) return false;
      p = p.parent_path();
    } while (stat(p.c_str(), &st) != 0);
  }
  AddStatBelow(st, 0, Below);
  if (Named && exists) *Named = StorageOf(st);
  return exists;
}

}  // namespace

std::uint64_t DriveIdentity(const std::string& DevicePath) {
  struct stat st {};
  if (stat(DevicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return ImageSourceDrive;
  return st.st_rdev;
}

bool PathOnSourceDevice(const std::string& Path, std::uint64_t Drive) {
  if (Drive == 0 || Drive == ImageSourceDrive || Path.empty()) return false;
  TStorageSet below;
  PathBelow(Path, below, nullptr);
  return below.count(DeviceStorage(static_cast<dev_t>(Drive))) != 0;
}

TSourceOverlap SourceOverlap(const std::string& Path, THandle Handle) {
  struct stat open {};
  if (Handle < 0 || Path.empty() || fstat(static_cast<int>(Handle), &open) != 0) return TSourceOverlap::None;
  TStorageSet target;
  TStorage named{};
  const bool exists = PathBelow(Path, target, &named);
  if (exists) {
    TStorageSet source;
    AddStatBelow(open, 0, source);
    if (S_ISBLK(open.st_mode)) AddLoopBacking(static_cast<int>(Handle), open.st_rdev, source);
    if (source.count(named) != 0) return TSourceOverlap::IsSource;
  }
  return target.count(StorageOf(open)) != 0 ? TSourceOverlap::OnSource : TSourceOverlap::None;
}

BOOL GetDiskFreeSpaceA(const std::string& RootPathName, DWORD* SectorsPerCluster,
                       DWORD* BytesPerSector, DWORD* NumberOfFreeClusters,
                       DWORD* TotalNumberOfClusters) {
  for (DWORD* out : {SectorsPerCluster, BytesPerSector, NumberOfFreeClusters, TotalNumberOfClusters})
    if (out) *out = 0;
  const int fd = open(RootPathName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    return 0;
  }
  int size = 0;
  const bool ok = ioctl(fd, BLKSSZGET, &size) == 0 && size > 0;
  close(fd);
  if (!ok) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  if (BytesPerSector) *BytesPerSector = static_cast<DWORD>(size);
  SetLastError(NO_ERROR);
  return 1;
}

DWORD GetCurrentDirectoryW(DWORD BufferLength, wchar_t* Buffer) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  const std::wstring wide = Utf8ToWide(cwd.string());
  if (!Buffer || BufferLength < wide.size() + 1) return static_cast<DWORD>(wide.size() + 1);
  std::wmemcpy(Buffer, wide.c_str(), wide.size() + 1);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(wide.size());
}
