/*
 * Builds a small file system over image files made for the test, mounts it, and notes which path
 * plays the source and which folder inside the mount lies over the same bytes. The constructor
 * runs one chain of steps per kind (image, format, loop device, mount) and stops at the first that
 * fails, leaving the reason in FSkip. Loop devices and mount points are recorded as they come up,
 * so teardown undoes just what was reached. The hash flushes the recorded mounts before it reads
 * the image.
 */
#include "HiddenMounts.h"

#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

void MakeEmpty(const std::string& Path, std::uintmax_t Size) {
  // The temporary stream closes at the end of this statement, so the file exists, empty, when
  // resize_file extends it with zeros.
  std::ofstream(Path, std::ios::binary | std::ios::trunc);
  fs::resize_file(Path, Size);
}

bool OnPath(const std::string& Tool) {
  return std::system(("command -v " + Tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// The tool's name is the command up to its first space, so "mkfs.btrfs -q -f ..." is looked up as
// "mkfs.btrfs". A missing tool and a failing one leave different reasons; the tool's own output is
// discarded.
bool HiddenMount::Tool(const std::string& Command, const char* Package) {
  const std::string tool = Command.substr(0, Command.find(' '));
  if (!OnPath(tool)) {
    FSkip = tool + " is not installed (" + Package + ")";
    return false;
  }
  if (std::system((Command + " >/dev/null 2>&1").c_str()) != 0) {
    FSkip = tool + " failed here";
    return false;
  }
  return true;
}

bool HiddenMount::Loop(const std::string& Image, bool ReadOnly, std::string* Device) {
  auto loop = std::make_shared<LoopDevice>(Image, ReadOnly);
  if (loop->Device().empty()) {
    FSkip = loop->Reason();
    return false;
  }
  *Device = loop->Device();
  // A shared_ptr<void> still runs LoopDevice's destructor, so the device stays attached as long as
  // this object lives.
  FLoops.push_back(loop);
  return true;
}

bool HiddenMount::Mount(const std::string& Device, const std::string& Folder, const std::string& Type,
                        const std::string& Options) {
  fs::create_directories(Folder);
  // Without access times, so that looking into the mount writes nothing.
  if (mount(Device.c_str(), Folder.c_str(), Type.c_str(), MS_NOSUID | MS_NODEV | MS_NOATIME,
            Options.empty() ? nullptr : Options.c_str()) != 0) {
    FSkip = "cannot mount a " + Type + " file system here: " + std::strerror(errno);
    return false;
  }
  // Recorded only after the mount succeeded, since the destructor unmounts whatever is listed
  // here.
  FMounted.Points.push_back(Folder);
  return true;
}

// After an early return the source and folder may be unset, so Skip() has to be looked at before
// they are used.
HiddenMount::HiddenMount(THiddenMount Kind, const std::string& Dir) {
  if (geteuid() != 0) {
    FSkip = "mounts need root";
    return;
  }
  const std::string mnt = Dir + "/mnt";
  std::string device, second;
  switch (Kind) {
    case THiddenMount::BtrfsSecondLoop:
    case THiddenMount::BtrfsSourceLoop: {
      const bool own = Kind == THiddenMount::BtrfsSourceLoop;
      FName = own ? "btrfs mounted from the source's loop device" : "btrfs mounted through a second loop device";
      FImage = Dir + "/card.img";
      MakeEmpty(FImage, 16 << 20);  // too small for separate data and metadata: mixed (-M)
      if (!Tool("mkfs.btrfs -q -f -M '" + FImage + "'", "btrfs-progs") || !Loop(FImage, false, &device) ||
          !Mount(device, mnt, "btrfs"))
        return;
      if (own) {
        // Here source and mount share one device; the other kind reads the same image through a
        // second, read-only loop device with a number of its own.
        FSource = device;
      } else if (!Loop(FImage, true, &FSource)) {
        return;
      }
      FSourceIsDevice = true;
      FFolder = mnt + "/out";
      break;
    }
    case THiddenMount::BtrfsRaid1: {
      FName = "btrfs raid1 mounted from its first device, the second one's image the source";
      const std::string first = Dir + "/first.img";
      FImage = Dir + "/second.img";
      // The smallest each device of a raid1 may be.
      MakeEmpty(first, 125 << 20);
      MakeEmpty(FImage, 125 << 20);
      // The mount names the first device and passes the second as an option, so the source, a
      // plain image file, is a member that the mounted device does not reveal.
      if (!Tool("mkfs.btrfs -q -f -d raid1 -m raid1 '" + first + "' '" + FImage + "'", "btrfs-progs") ||
          !Loop(first, false, &device) || !Loop(FImage, false, &second) ||
          !Mount(device, mnt, "btrfs", "device=" + second))
        return;
      FSource = FImage;
      FFolder = mnt + "/out";
      break;
    }
    case THiddenMount::FuseImage: {
      FName = "ntfs-3g over the image file itself";
      // A space in the name: the mount table writes it as \040.
      FImage = Dir + "/card one.img";
      MakeEmpty(FImage, 16 << 20);
      if (!Tool("mkntfs -q -F -Q '" + FImage + "'", "ntfs-3g")) return;
      fs::create_directories(mnt);
      if (!Tool("ntfs-3g -o noatime '" + FImage + "' '" + mnt + "'", "ntfs-3g")) return;
      // The tool does the mounting itself, without Mount(), so its mount point is listed by hand
      // for teardown and flushing.
      FMounted.Points.push_back(mnt);
      FSource = FImage;
      FFolder = mnt + "/out";
      break;
    }
    case THiddenMount::FuseImageUnnamed: {
      FName = "a FUSE FAT file system over the image file, its mount table entry naming only itself";
      FImage = Dir + "/card.img";
      // FAT32 needs at least 65525 clusters: 64 MiB has 131072 sectors of 512 bytes, where 16 MiB
      // would have only 32768.
      MakeEmpty(FImage, 64 << 20);
      if (!Tool("mkfs.vfat -F 32 '" + FImage + "'", "dosfstools")) return;
      fs::create_directories(mnt);
      if (!Tool("fusefat -o rw+ '" + FImage + "' '" + mnt + "'", "fusefat")) return;
      FMounted.Points.push_back(mnt);
      FSource = FImage;
      FFolder = mnt + "/out";
      break;
    }
    case THiddenMount::OverlayUpper: {
      FName = "overlay whose upper folder lies on a mount of the source's loop device";
      FImage = Dir + "/card.img";
      // A copy, because the writable mount changes the image.
      fs::copy_file(QM_TEST_FIXTURES "/fs/ext2-1m.img", FImage);
      if (!Loop(FImage, false, &device) || !Mount(device, mnt, "ext4")) return;
      // Overlay requires the upper and work folders on the same file system, so both lie under
      // mnt.
      fs::create_directories(mnt + "/upper");
      fs::create_directories(mnt + "/work");
      fs::create_directories(Dir + "/lower");
      const std::string overlay = Dir + "/overlay";
      if (!Mount("overlay", overlay, "overlay",
                 "lowerdir=" + Dir + "/lower,upperdir=" + mnt + "/upper,workdir=" + mnt + "/work"))
        return;
      FSource = device;
      FSourceIsDevice = true;
      FFolder = overlay + "/out";
      break;
    }
  }
  // Made through the mount, so this already writes to the image, before a caller can take a first
  // hash.
  fs::create_directories(FFolder);
}

HiddenMount::~HiddenMount() = default;

HiddenMount::TMountPoints::~TMountPoints() {
  // Last mounted goes first: the overlay holds mnt busy until it is gone. A mount that is still
  // busy is detached lazily.
  for (auto it = Points.rbegin(); it != Points.rend(); ++it)
    if (umount2(it->c_str(), 0) != 0) umount2(it->c_str(), MNT_DETACH);
}

std::uint32_t HiddenMount::ImageHash() const {
  // Top mount first, so that what the overlay flushes into mnt is then flushed from mnt to the
  // image.
  for (auto it = FMounted.Points.rbegin(); it != FMounted.Points.rend(); ++it) {
    const int fd = open(it->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    syncfs(fd);
    close(fd);
  }
  std::ifstream in(FImage, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  uLong crc = crc32(0, nullptr, 0);
  // A short last block fails the read yet has a count above zero, so it is still hashed.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(in.gcount()));
  return static_cast<std::uint32_t>(crc);
}
