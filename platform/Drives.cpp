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

void AddDeviceAndBelow(dev_t Dev, int Depth, std::set<dev_t>& Seen);

// Everything a path's bytes may end up on: its file system's devices and what lies below them.
void AddPathBelow(const fs::path& Path, int Depth, std::set<dev_t>& Seen) {
  struct stat st {};
  if (stat(Path.c_str(), &st) != 0) return;
  if (S_ISBLK(st.st_mode)) AddDeviceAndBelow(st.st_rdev, Depth, Seen);
  for (dev_t d : FileSystemDevices(st.st_dev)) AddDeviceAndBelow(d, Depth, Seen);
}

// A device, the whole disk of a partition, the devices a mapped device is built over, and the
// file behind a loop device.
void AddDeviceAndBelow(dev_t Dev, int Depth, std::set<dev_t>& Seen) {
  if (Depth > 8 || !Seen.insert(Dev).second) return;
  std::error_code ec;
  const fs::path sys = fs::canonical(fs::path("/sys/dev/block") / DevText(Dev), ec);
  if (ec) return;
  dev_t below{};
  if (fs::exists(sys / "partition", ec) && ParseDev(FirstLine(sys.parent_path() / "dev"), &below))
    AddDeviceAndBelow(below, Depth + 1, Seen);
  for (const auto& slave : fs::directory_iterator(sys / "slaves", ec))
    if (ParseDev(FirstLine(slave.path() / "dev"), &below)) AddDeviceAndBelow(below, Depth + 1, Seen);
  const std::string backing = FirstLine(sys / "loop" / "backing_file");
  if (!backing.empty()) AddPathBelow(backing, Depth + 1, Seen);
}

}  // namespace

std::uint64_t DriveIdentity(const std::string& DevicePath) {
  struct stat st {};
  if (stat(DevicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return ImageSourceDrive;
  return st.st_rdev;
}

bool PathOnSourceDevice(const std::string& Path, std::uint64_t Drive) {
  if (Drive == 0 || Drive == ImageSourceDrive || Path.empty()) return false;
  std::error_code ec;
  fs::path p = fs::absolute(Path, ec);
  if (ec) return false;
  // A file still to be made counts by the nearest folder that exists.
  while (!fs::exists(p, ec) && p.has_relative_path()) p = p.parent_path();
  std::set<dev_t> devs;
  AddPathBelow(p, 0, devs);
  return devs.count(static_cast<dev_t>(Drive)) != 0;
}

bool SameFileAsHandle(const std::string& Path, THandle Handle) {
  struct stat open {}, named {};
  if (Handle < 0 || fstat(static_cast<int>(Handle), &open) != 0 || stat(Path.c_str(), &named) != 0)
    return false;
  if (S_ISBLK(open.st_mode) && S_ISBLK(named.st_mode)) return open.st_rdev == named.st_rdev;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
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
