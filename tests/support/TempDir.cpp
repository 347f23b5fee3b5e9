#include "TempDir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qm_test_XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer.
  // FPath is set only on success.
  if (mkdtemp(pattern.data())) FPath = pattern;
}

TempDir::~TempDir() {
  if (FPath.empty()) return;
  // The error_code overload reports failure without throwing a filesystem error out of a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

std::string TempDir::Write(const std::string& Name, const std::vector<std::uint8_t>& Bytes) const {
  const std::string path = File(Name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  return path;
}

std::string TempDir::Write(const std::string& Name, const std::string& Bytes) const {
  return Write(Name, std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Adds the partitions of Image's MBR to Device by hand.
void AddMbrPartitions(const std::string& Image, const std::string& Device) {
  std::vector<std::uint8_t> mbr(512);
  std::ifstream(Image, std::ios::binary).read(reinterpret_cast<char*>(mbr.data()), 512);
  // A file too short to hold a whole sector leaves zeros here and fails this signature test.
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return;
  const int fd = open(Device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  auto le32 = [&](std::size_t At) {
    return std::uint32_t{mbr[At]} | std::uint32_t{mbr[At + 1]} << 8 | std::uint32_t{mbr[At + 2]} << 16 |
           std::uint32_t{mbr[At + 3]} << 24;
  };
  for (int n = 0; n < 4; ++n) {
    // The table starts at byte 446 with 16 bytes an entry. For n = 1 the entry is at 462, its type
    // at 466, its first sector at 470 and its sector count at 474. A first sector of 2048 becomes
    // byte offset 1,048,576.
    const std::size_t entry = 446 + 16 * static_cast<std::size_t>(n);
    // An empty slot is skipped but keeps its number, so the third entry is still partition 3 when
    // the second is unused.
    if (mbr[entry + 4] == 0 || le32(entry + 12) == 0) continue;
    blkpg_partition part{};
    part.start = static_cast<long long>(le32(entry + 8)) * 512;
    part.length = static_cast<long long>(le32(entry + 12)) * 512;
    part.pno = n + 1;
    blkpg_ioctl_arg arg{};
    arg.op = BLKPG_ADD_PARTITION;
    arg.datalen = sizeof part;
    arg.data = &part;
    ioctl(fd, BLKPG, &arg);
  }
  close(fd);
}

}  // namespace

LoopDevice::LoopDevice(const std::string& Image, bool ReadOnly, bool Partitions, std::int64_t Offset,
                       std::int64_t SizeLimit) {
  if (geteuid() != 0) {
    FReason = "loop devices need root";
    return;
  }
  // Only ever an image file of the test's own; never a device of the machine.
  std::string command = std::string("losetup -f --show ") + (ReadOnly ? "-r " : "") + (Partitions ? "-P " : "");
  if (Offset > 0) command += "--offset " + std::to_string(Offset) + " ";
  if (SizeLimit > 0) command += "--sizelimit " + std::to_string(SizeLimit) + " ";
  command += "'" + Image + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    FReason = "cannot run losetup";
    return;
  }
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  std::string device = got ? line : "";
  while (!device.empty() && (device.back() == '\n' || device.back() == '\r')) device.pop_back();
  if (status != 0 || device.rfind("/dev/loop", 0) != 0) {
    FReason = "losetup could not attach the image (no loop device available here)";
    return;
  }
  FDevice = device;
  if (Partitions && !std::filesystem::exists(FDevice + "p1")) AddMbrPartitions(Image, FDevice);
}

std::string LoopDevice::Partition(int N) const {
  if (FDevice.empty()) return {};
  const std::string node = FDevice + "p" + std::to_string(N);
  // The node is made as the kernel announces the partition: wait a moment for it.
  for (int tries = 0; tries < 100 && !std::filesystem::exists(node); ++tries) usleep(10000);
  return std::filesystem::exists(node) ? node : std::string();
}

LoopDevice::~LoopDevice() {
  if (FDevice.empty()) return;
  const std::string command = "losetup -d '" + FDevice + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not detach %s\n", FDevice.c_str());
}

MountedDevice::MountedDevice(const std::string& Device, const std::string& Folder, const std::string& Type,
                             bool ReadOnly) {
  std::error_code ec;
  std::filesystem::create_directories(Folder, ec);
  const unsigned long flags = MS_NOSUID | MS_NODEV | (ReadOnly ? MS_RDONLY : 0);
  if (mount(Device.c_str(), Folder.c_str(), Type.c_str(), flags, nullptr) != 0) {
    FReason = "cannot mount a " + Type + " file system here: " + std::strerror(errno);
    return;
  }
  FFolder = Folder;
}

void MountedDevice::Sync() const {
  const int fd = open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

MountedDevice::~MountedDevice() {
  if (!FFolder.empty() && umount2(FFolder.c_str(), 0) != 0) umount2(FFolder.c_str(), MNT_DETACH);
}

MountedImage::MountedImage(const std::string& Image, const std::string& Folder, const std::string& Type,
                           std::int64_t Offset, bool ReadOnly)
    : FLoop(Image, ReadOnly, false, Offset) {
  if (!FLoop.Device().empty()) FMount = std::make_unique<MountedDevice>(FLoop.Device(), Folder, Type, ReadOnly);
}
