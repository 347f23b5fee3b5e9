#include "platform/Drives.h"

#include <algorithm>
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

// A number sysfs gives on a line of its own; -1 when there is none.
std::int64_t SysNumber(const fs::path& File) {
  std::int64_t value = -1;
  std::istringstream(FirstLine(File)) >> value;
  return value;
}

fs::path SysDevice(dev_t Dev, std::error_code& Ec) {
  return fs::canonical(fs::path("/sys/dev/block") / DevText(Dev), Ec);
}

// The whole disk that holds a partition, by the partition's sysfs folder.
bool PartitionParent(const fs::path& Sys, dev_t* Parent) {
  std::error_code ec;
  return fs::exists(Sys / "partition", ec) && ParseDev(FirstLine(Sys.parent_path() / "dev"), Parent);
}

// The devices a mapped device is built over.
std::vector<dev_t> Slaves(const fs::path& Sys) {
  std::vector<dev_t> devs;
  std::error_code ec;
  dev_t dev{};
  for (const auto& slave : fs::directory_iterator(Sys / "slaves", ec))
    if (ParseDev(FirstLine(slave.path() / "dev"), &dev)) devs.push_back(dev);
  return devs;
}

// The kernel's own 32-bit device encoding in the loop driver's answers: 12 bits of major, 20 of minor.
dev_t LoopDeviceNumber(std::uint64_t Code) {
  const auto code = static_cast<std::uint32_t>(Code);
  return makedev((code & 0xFFF00u) >> 8, (code & 0xFFu) | ((code >> 12) & 0xFFF00u));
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
  const fs::path sys = SysDevice(Dev, ec);
  if (ec) return;
  dev_t below{};
  if (PartitionParent(sys, &below)) AddDeviceAndBelow(below, Depth + 1, Seen);
  for (dev_t slave : Slaves(sys)) AddDeviceAndBelow(slave, Depth + 1, Seen);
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
  const fs::path sys = SysDevice(Dev, ec);
  // Only a loop driver is asked a loop question.
  if (ec || !(fs::exists(sys / "loop", ec) || fs::exists(sys.parent_path() / "loop", ec))) return;
  loop_info64 info {};
  if (ioctl(Fd, LOOP_GET_STATUS64, &info) != 0) return;
  Seen.insert({false, LoopDeviceNumber(info.lo_device), static_cast<ino_t>(info.lo_inode)});
}

// Where a block device's bytes lie at the bottom: a byte range of the file behind a loop device,
// or of a disk that lies on nothing else, followed through partitions and loop devices. Two
// devices are one source where these ranges meet. Fd, when not -1, is the device open, for the
// loop driver's own word on its backing file.
struct TExtent {
  TStorage Root;
  std::int64_t Start, Size;
  bool Meets(const TExtent& Other) const {
    return Root == Other.Root && Start < Other.Start + Other.Size && Other.Start < Start + Size;
  }
};

bool ExtentOf(dev_t Dev, int Fd, int Depth, TExtent& Out) {
  std::error_code ec;
  const fs::path sys = SysDevice(Dev, ec);
  if (Depth > 8 || ec) return false;
  // sysfs counts 512-byte units whatever the sector size.
  const std::int64_t size = SysNumber(sys / "size") * 512;
  if (size < 0) return false;
  dev_t parent{};
  if (PartitionParent(sys, &parent)) {
    const std::int64_t start = SysNumber(sys / "start") * 512;
    if (start < 0 || !ExtentOf(parent, Fd, Depth + 1, Out)) return false;
    Out.Start += start;
    Out.Size = size;
    return true;
  }
  if (!fs::exists(sys / "loop", ec)) {
    Out = {DeviceStorage(Dev), 0, size};
    return true;
  }
  std::int64_t offset = SysNumber(sys / "loop" / "offset");
  struct stat backing {};
  loop_info64 info {};
  if (Fd >= 0 && ioctl(Fd, LOOP_GET_STATUS64, &info) == 0) {
    offset = static_cast<std::int64_t>(info.lo_offset);
    backing.st_mode = info.lo_rdevice != 0 ? S_IFBLK : S_IFREG;
    backing.st_rdev = LoopDeviceNumber(info.lo_rdevice);
    backing.st_dev = LoopDeviceNumber(info.lo_device);
    backing.st_ino = static_cast<ino_t>(info.lo_inode);
  } else {
    const std::string name = FirstLine(sys / "loop" / "backing_file");
    if (name.empty() || stat(name.c_str(), &backing) != 0) return false;
  }
  if (offset < 0) return false;
  if (S_ISBLK(backing.st_mode)) {
    if (!ExtentOf(backing.st_rdev, -1, Depth + 1, Out)) return false;
    Out.Start += offset;
  } else {
    Out.Root = StorageOf(backing);
    Out.Start = offset;
  }
  Out.Size = size;
  return true;
}

// The ranges a write through device Dev may reach: its own extent and, where that is a file's,
// the file systems the file lies on; for a mapped device, also the devices it is built over.
void AddReach(dev_t Dev, int Depth, std::vector<TExtent>& Reach) {
  TExtent own{};
  if (Depth > 8 || !ExtentOf(Dev, -1, Depth, own)) return;
  Reach.push_back(own);
  if (!own.Root.Device)
    for (dev_t d : FileSystemDevices(own.Root.Dev)) AddReach(d, Depth + 1, Reach);
  std::error_code ec;
  const fs::path sys = SysDevice(Dev, ec);
  if (!ec)
    for (dev_t slave : Slaves(sys)) AddReach(slave, Depth + 1, Reach);
}

// Everything a path's bytes may end up on. A name that exists counts as itself; one still to be
// made by the nearest folder that exists.
bool PathBelow(const std::string& Path, TStorageSet& Below, TStorage* Named, struct stat* Where = nullptr) {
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
  if (Where) *Where = st;
  return exists;
}

// Whether a write at what a path settled on (Where) may reach the source's extent.
bool ReachesExtent(const struct stat& Where, const TExtent& Source) {
  std::vector<TExtent> reach;
  if (S_ISBLK(Where.st_mode))
    AddReach(Where.st_rdev, 0, reach);
  else
    for (dev_t d : FileSystemDevices(Where.st_dev)) AddReach(d, 0, reach);
  return std::any_of(reach.begin(), reach.end(), [&](const TExtent& e) { return e.Meets(Source); });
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
  const int fd = static_cast<int>(Handle);
  TStorageSet target;
  TStorage named{};
  struct stat where {};
  const bool exists = PathBelow(Path, target, &named, &where);
  // Another device over the source's bytes (a second loop device over its image) is the source
  // too; one over another range of the same file is not.
  TExtent extent{};
  const bool device = S_ISBLK(open.st_mode) && ExtentOf(open.st_rdev, fd, 0, extent);
  if (exists) {
    TStorageSet source;
    AddStatBelow(open, 0, source);
    if (S_ISBLK(open.st_mode)) AddLoopBacking(fd, open.st_rdev, source);
    if (source.count(named) != 0) return TSourceOverlap::IsSource;
    TExtent other{};
    if (device && named.Device && ExtentOf(named.Dev, -1, 0, other) && other.Meets(extent))
      return TSourceOverlap::IsSource;
  }
  if (target.count(StorageOf(open)) != 0 || (device && ReachesExtent(where, extent)))
    return TSourceOverlap::OnSource;
  return TSourceOverlap::None;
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
