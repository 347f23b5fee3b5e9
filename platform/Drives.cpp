#include "platform/Drives.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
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

struct TSysfsRoot {
  std::mutex Lock;
  std::string Root;  // empty: the machine's own
};
TSysfsRoot& SysfsRoot() {
  static TSysfsRoot root;
  return root;
}

fs::path Sysfs() {
  TSysfsRoot& r = SysfsRoot();
  std::lock_guard<std::mutex> guard(r.Lock);
  return r.Root.empty() ? fs::path("/sys") : fs::path(r.Root);
}

fs::path SysDevice(dev_t Dev, std::error_code& Ec) {
  return fs::canonical(Sysfs() / "dev" / "block" / DevText(Dev), Ec);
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

// The mount table's text escapes space, tab, newline and backslash as three octal digits.
std::string Unescape(const std::string& Text) {
  std::string out;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const auto octal = [&](std::size_t At) { return Text[At] >= '0' && Text[At] <= '7'; };
    if (Text[i] == '\\' && i + 3 < Text.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((Text[i + 1] - '0') * 64 + (Text[i + 2] - '0') * 8 + (Text[i + 3] - '0'));
      i += 3;
    } else {
      out += Text[i];
    }
  }
  return out;
}

struct TMount {
  std::uint64_t Id = 0;
  dev_t Dev{};
  std::string Point, Type, Source, Options;
};

std::vector<TMount> MountTable() {
  std::vector<TMount> table;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    TMount m;
    std::string parent, majmin, root, options, field;
    if (!(fields >> m.Id >> parent >> majmin >> root >> m.Point >> options) || !ParseDev(majmin, &m.Dev)) continue;
    while (fields >> field && field != "-") {
    }
    if (!(fields >> m.Type >> m.Source)) continue;
    fields >> m.Options;
    m.Point = Unescape(m.Point);
    m.Source = Unescape(m.Source);
    table.push_back(std::move(m));
  }
  return table;
}

// The mount that holds Path: by its mount id where the kernel tells it, else the longest mount
// point above it (the last one mounted there, which hides the others).
const TMount* MountOf(const std::vector<TMount>& Table, const fs::path& Path) {
  struct statx sx {};
  if (statx(AT_FDCWD, Path.c_str(), 0, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) != 0) {
    for (const TMount& m : Table)
      if (m.Id == sx.stx_mnt_id) return &m;
  }
  std::error_code ec;
  const fs::path real = fs::canonical(Path, ec);
  if (ec) return nullptr;
  const TMount* best = nullptr;
  std::size_t bestDepth = 0;
  for (const TMount& m : Table) {
    const fs::path point(m.Point);
    auto p = real.begin();
    std::size_t depth = 0;
    bool above = true;
    for (const auto& part : point) {
      if (part.empty()) continue;
      if (p == real.end() || *p != part) {
        above = false;
        break;
      }
      ++p, ++depth;
    }
    if (above && (!best || depth >= bestDepth)) best = &m, bestDepth = depth;
  }
  return best;
}

// A value of a mount's options, as "upperdir=" names it; empty when it has none.
std::string MountOption(const std::string& Options, const std::string& Key) {
  std::istringstream in(Options);
  for (std::string option; std::getline(in, option, ',');)
    if (option.rfind(Key + "=", 0) == 0) return Unescape(option.substr(Key.size() + 1));
  return {};
}

// What the files of a mount lie on: block devices and files the mount is made from, each once
// (st_dev, the mount table and the source device often name the same one).
struct TBottoms {
  std::vector<dev_t> Devices;
  std::vector<std::string> Files;
  void Add(dev_t Dev) {
    if (std::find(Devices.begin(), Devices.end(), Dev) == Devices.end()) Devices.push_back(Dev);
  }
};

// Every member of the btrfs that has Member among its devices.
void AddBtrfsMembers(dev_t Member, TBottoms& Out) {
  std::error_code ec;
  for (const auto& fsid : fs::directory_iterator(Sysfs() / "fs" / "btrfs", ec)) {
    std::vector<dev_t> members;
    std::error_code inner;
    dev_t dev{};
    for (const auto& device : fs::directory_iterator(fsid.path() / "devices", inner))
      if (ParseDev(FirstLine(device.path() / "dev"), &dev)) members.push_back(dev);
    if (std::find(members.begin(), members.end(), Member) != members.end())
      for (dev_t d : members) Out.Add(d);
  }
}

bool IsFuse(const std::string& Type) { return Type == "fuse" || Type == "fuseblk" || Type.rfind("fuse.", 0) == 0; }

// A FUSE mount (whose files carry Dev) lies on what its server writes to, whatever its mount table
// entry names (a FAT one names only itself): the block devices and files that a process serving
// it has open for writing. A server's FUSE device tells its mount as the kernel numbers devices;
// where it does not (older kernels), every process holding the FUSE device counts for a mount
// whose entry names no file or device (Unnamed).
void AddFuseServerFiles(dev_t Dev, bool Unnamed, TBottoms& Out) {
  const unsigned long connection = (static_cast<unsigned long>(major(Dev)) << 20) | minor(Dev);
  std::error_code ec;
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    bool server = false;
    std::vector<std::string> written;
    std::error_code inner;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", inner)) {
      struct stat st {};
      if (stat(fd.path().c_str(), &st) != 0) continue;
      const bool fuse = S_ISCHR(st.st_mode) && st.st_rdev == makedev(10, 229);
      if (!fuse && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) continue;
      std::ifstream info(process.path() / "fdinfo" / fd.path().filename());
      unsigned long flags = 0, serves = 0;
      bool told = false;
      for (std::string key; info >> key;) {
        if (key == "flags:") info >> std::oct >> flags >> std::dec;
        if (key == "fuse_connection:") told = static_cast<bool>(info >> serves);
      }
      if (fuse)
        server = server || (told ? serves == connection : Unnamed);
      else if ((flags & O_ACCMODE) != O_RDONLY)
        written.push_back(fd.path().string());
    }
    if (!server) continue;
    for (const std::string& file : written) {
      struct stat st {};
      if (stat(file.c_str(), &st) != 0) continue;
      if (S_ISBLK(st.st_mode))
        Out.Add(st.st_rdev);
      else
        Out.Files.push_back(file);
    }
  }
}

// The file system at Path (whose st_dev is Dev) lies on st_dev itself where that is a block device,
// and on what the mount that holds Path is made from: its source device (for btrfs every member),
// a regular file it is mounted from (FUSE over an image), for FUSE what its server writes to, or for
// an overlay what its upper and work folders lie on, its lower ones being only read.
void AddBottoms(const fs::path& Path, dev_t Dev, int Depth, TBottoms& Out) {
  Out.Add(Dev);
  if (Depth > 8) return;
  const std::vector<TMount> table = MountTable();
  const TMount* mount = MountOf(table, Path);
  if (!mount) return;
  Out.Add(mount->Dev);
  struct stat st {};
  bool named = false;
  // Only a path names a source; "tmpfs" or "overlay" could be a file in the current folder.
  if (mount->Source.rfind('/', 0) == 0 && stat(mount->Source.c_str(), &st) == 0) {
    if (S_ISBLK(st.st_mode)) {
      Out.Add(st.st_rdev);
      if (mount->Type == "btrfs") AddBtrfsMembers(st.st_rdev, Out);
      named = true;
    } else if (S_ISREG(st.st_mode)) {
      Out.Files.push_back(mount->Source);
      named = true;
    }
  }
  if (IsFuse(mount->Type)) AddFuseServerFiles(mount->Dev, !named, Out);
  if (mount->Type == "overlay")
    for (const char* key : {"upperdir", "workdir"}) {
      const std::string folder = MountOption(mount->Options, key);
      if (!folder.empty() && stat(folder.c_str(), &st) == 0) AddBottoms(folder, st.st_dev, Depth + 1, Out);
    }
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

// A file or device (St, named Path) and everything its bytes lie on: a device's own chain, or what
// the mount that holds the file lies on and what lies below that.
void AddStatBelow(const struct stat& St, const fs::path& Path, int Depth, TStorageSet& Seen) {
  if (S_ISBLK(St.st_mode)) return AddDeviceAndBelow(St.st_rdev, Depth, Seen);
  if (Depth > 8 || !Seen.insert(StorageOf(St)).second) return;
  TBottoms bottoms;
  AddBottoms(Path, St.st_dev, Depth, bottoms);
  for (dev_t d : bottoms.Devices) AddDeviceAndBelow(d, Depth + 1, Seen);
  for (const std::string& file : bottoms.Files) {
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) AddStatBelow(st, file, Depth + 1, Seen);
  }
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
    AddStatBelow(backing, backingName, Depth + 1, Seen);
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
// loop driver's own word on its backing file. Backing, when given, gets the name of a file that is
// the root, where sysfs names it.
struct TExtent {
  TStorage Root;
  std::int64_t Start, Size;
  bool Meets(const TExtent& Other) const {
    return Root == Other.Root && Start < Other.Start + Other.Size && Other.Start < Start + Size;
  }
};

bool ExtentOf(dev_t Dev, int Fd, int Depth, TExtent& Out, std::string* Backing = nullptr) {
  std::error_code ec;
  const fs::path sys = SysDevice(Dev, ec);
  if (Depth > 8 || ec) return false;
  // sysfs counts 512-byte units whatever the sector size.
  const std::int64_t size = SysNumber(sys / "size") * 512;
  if (size < 0) return false;
  dev_t parent{};
  if (PartitionParent(sys, &parent)) {
    const std::int64_t start = SysNumber(sys / "start") * 512;
    if (start < 0 || !ExtentOf(parent, Fd, Depth + 1, Out, Backing)) return false;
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
  std::string name;
  loop_info64 info {};
  if (Fd >= 0 && ioctl(Fd, LOOP_GET_STATUS64, &info) == 0) {
    offset = static_cast<std::int64_t>(info.lo_offset);
    backing.st_mode = info.lo_rdevice != 0 ? S_IFBLK : S_IFREG;
    backing.st_rdev = LoopDeviceNumber(info.lo_rdevice);
    backing.st_dev = LoopDeviceNumber(info.lo_device);
    backing.st_ino = static_cast<ino_t>(info.lo_inode);
  } else {
    name = FirstLine(sys / "loop" / "backing_file");
    if (name.empty() || stat(name.c_str(), &backing) != 0) return false;
  }
  if (offset < 0) return false;
  if (S_ISBLK(backing.st_mode)) {
    if (!ExtentOf(backing.st_rdev, -1, Depth + 1, Out, Backing)) return false;
    Out.Start += offset;
  } else {
    Out.Root = StorageOf(backing);
    Out.Start = offset;
    if (Backing) *Backing = name;
  }
  Out.Size = size;
  return true;
}

void AddReach(dev_t Dev, int Depth, std::vector<TExtent>& Reach);

// The ranges a write into the file system at Path (whose st_dev is Dev) may reach: those of what
// its mount lies on, a file it is mounted from as a whole.
void AddMountReach(const fs::path& Path, dev_t Dev, int Depth, std::vector<TExtent>& Reach) {
  if (Depth > 8) return;
  TBottoms bottoms;
  AddBottoms(Path, Dev, Depth, bottoms);
  for (dev_t d : bottoms.Devices) AddReach(d, Depth + 1, Reach);
  for (const std::string& file : bottoms.Files) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) continue;
    Reach.push_back({StorageOf(st), 0, std::numeric_limits<std::int64_t>::max() / 4});
    AddMountReach(file, st.st_dev, Depth + 1, Reach);
  }
}

// The ranges a write through device Dev may reach: its own extent and, where that is a file's,
// the file systems the file lies on; for a mapped device, also the devices it is built over.
void AddReach(dev_t Dev, int Depth, std::vector<TExtent>& Reach) {
  TExtent own{};
  std::string backing;
  if (Depth > 8 || !ExtentOf(Dev, -1, Depth, own, &backing)) return;
  Reach.push_back(own);
  if (!own.Root.Device && !backing.empty()) AddMountReach(backing, own.Root.Dev, Depth + 1, Reach);
  std::error_code ec;
  const fs::path sys = SysDevice(Dev, ec);
  if (!ec)
    for (dev_t slave : Slaves(sys)) AddReach(slave, Depth + 1, Reach);
}

// Where a write at Path lands: every link on the way followed, the last one too when what it names
// does not exist yet (creating through it makes that); what does not exist is kept as written.
fs::path FollowLinks(const fs::path& Path) {
  std::vector<fs::path> rest(Path.begin(), Path.end());  // still to walk, the next one last
  std::reverse(rest.begin(), rest.end());
  fs::path done = "/";
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = rest.back();
    rest.pop_back();
    if (part.empty() || part == "." || part == "/") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    const fs::path next = done / part;
    struct stat st {};
    std::error_code ec;
    // As the kernel does, a loop of links ends the following.
    if (lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ++links <= 40) {
      const fs::path target = fs::read_symlink(next, ec);
      if (!ec) {
        for (auto it = target.end(); it != target.begin();) rest.push_back(*--it);
        if (target.is_absolute()) done = "/";
        continue;
      }
    }
    done = next;
  }
  return done;
}

// Everything a path's bytes may end up on. A name that exists counts as itself; one still to be
// made by the nearest folder that exists. WherePath gets the name of what it settled on.
bool PathBelow(const std::string& Path, TStorageSet& Below, TStorage* Named, struct stat* Where = nullptr,
               fs::path* WherePath = nullptr) {
  std::error_code ec;
  fs::path p = fs::absolute(Path, ec);
  if (ec) return false;
  p = FollowLinks(p);
  struct stat st {};
  const bool exists = stat(p.c_str(), &st) == 0;
  if (!exists) {
    do {
      if (!p.has_relative_path()) return false;
      p = p.parent_path();
    } while (stat(p.c_str(), &st) != 0);
  }
  AddStatBelow(st, p, 0, Below);
  if (Named && exists) *Named = StorageOf(st);
  if (Where) *Where = st;
  if (WherePath) *WherePath = p;
  return exists;
}

// Whether a write at what a path settled on (Where) may reach the source's extent.
bool ReachesExtent(const struct stat& Where, const fs::path& WherePath, const TExtent& Source) {
  std::vector<TExtent> reach;
  if (S_ISBLK(Where.st_mode))
    AddReach(Where.st_rdev, 0, reach);
  else
    AddMountReach(WherePath, Where.st_dev, 0, reach);
  return std::any_of(reach.begin(), reach.end(), [&](const TExtent& e) { return e.Meets(Source); });
}

}  // namespace

namespace TestHooks {

void SetSysfsRoot(const std::string& Root) {
  TSysfsRoot& r = SysfsRoot();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Root = Root;
}

}  // namespace TestHooks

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
  fs::path wherePath;
  const bool exists = PathBelow(Path, target, &named, &where, &wherePath);
  // Another device over the source's bytes (a second loop device over its image) is the source
  // too; one over another range of the same file is not.
  TExtent extent{};
  const bool device = S_ISBLK(open.st_mode) && ExtentOf(open.st_rdev, fd, 0, extent);
  if (exists) {
    TStorageSet source;
    AddStatBelow(open, "/proc/self/fd/" + std::to_string(fd), 0, source);
    if (S_ISBLK(open.st_mode)) AddLoopBacking(fd, open.st_rdev, source);
    if (source.count(named) != 0) return TSourceOverlap::IsSource;
    TExtent other{};
    if (device && named.Device && ExtentOf(named.Dev, -1, 0, other) && other.Meets(extent))
      return TSourceOverlap::IsSource;
  }
  if (target.count(StorageOf(open)) != 0 || (device && ReachesExtent(where, wherePath, extent)))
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
