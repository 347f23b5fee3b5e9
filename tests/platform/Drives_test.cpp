/*
 * Checks how the drive layer tells whether writing to a path would land on the source being read,
 * and the small drive and directory queries beside that. Two questions are put to it:
 * PathOnSourceDevice compares a path with a device number, while SourceOverlap compares a path
 * with an open source handle and grades the answer as IsSource, OnSource or None. Tests build real
 * files, links, loop devices and mounts in a scratch folder, open the source through THandleFile,
 * then ask about targets that often do not exist yet. Where the machine cannot provide a device or
 * mount, the test skips itself with the helper's reason.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/Drives.h"
#include "support/HiddenMounts.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

// GoogleTest finds this through the enum's namespace, so it stands outside the unnamed one below.
// Failures then print the name of the value instead of its raw bytes.
void PrintTo(TSourceOverlap Overlap, std::ostream* Out) {
  *Out << (Overlap == TSourceOverlap::IsSource ? "IsSource" : Overlap == TSourceOverlap::OnSource ? "OnSource" : "None");
}

namespace {

// Gives each test an empty scratch folder and removes it afterwards.
class Drives : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests within one process
    // reuse the same path in turn, so each must leave nothing behind for the next.
    Dir = fs::temp_directory_path() / ("qm_drives_" + std::to_string(getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Size is in bytes and the content is all zeros: 1 << 20 gives 2048 sectors of 512. The
  // temporary stream closes at the end of its statement, so the file is complete before its path
  // is returned to be attached or opened.
  std::string MakeImage(const char* Name, std::size_t Size) {
    const std::string path = (Dir / Name).string();
    std::ofstream(path, std::ios::binary) << std::string(Size, '\0');
    return path;
  }

  fs::path Dir;
};

// A name opened as a source is: read-only, closed at the end.
struct THandleFile {
  // The constructor does not report a failed open; callers compare Handle with
  // INVALID_HANDLE_VALUE before they use it.
  explicit THandleFile(const std::string& Name)
      : Handle(CreateFileA(Name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, 0)) {}
  ~THandleFile() { CloseHandle(Handle); }
  THandle Handle;
};

// Device number 0 and ImageSourceDrive both stand for a source without a device, so no path may
// match them, and neither may an empty path match a real device. A path that does not exist has
// the identity ImageSourceDrive.
TEST_F(Drives, NoSourceAndImageSourcesMatchNothing) {
  struct stat st {};
  ASSERT_EQ(stat(Dir.c_str(), &st), 0);
  EXPECT_FALSE(PathOnSourceDevice(Dir.string(), 0));
  EXPECT_FALSE(PathOnSourceDevice(Dir.string(), ImageSourceDrive));
  EXPECT_FALSE(PathOnSourceDevice("", st.st_dev));
  EXPECT_EQ(DriveIdentity((Dir / "none").string()), ImageSourceDrive);
}

TEST_F(Drives, FolderOnTheSourceDeviceMatchesAlsoForFilesStillToBeMade) {
  struct stat st {};
  ASSERT_EQ(stat(Dir.c_str(), &st), 0);
  // Major number 0 marks file systems without a block device of their own, such as tmpfs; there is
  // then no source device to compare with.
  if (major(st.st_dev) == 0) GTEST_SKIP() << "the temp folder's file system has no block device";
  EXPECT_TRUE(PathOnSourceDevice(Dir.string(), st.st_dev));
  // Neither "new" nor "deeper" exists, so the answer has to come from the nearest folder that
  // does.
  EXPECT_TRUE(PathOnSourceDevice((Dir / "new" / "deeper" / "backup.img").string(), st.st_dev));
  EXPECT_FALSE(PathOnSourceDevice(Dir.string(), makedev(7, 250)));
}

// The same on a loop device of the test's own runs everywhere: see the recovery tests.
TEST_F(Drives, TheWholeDiskHoldsTheTempFoldersPartition) {
  struct stat st {};
  ASSERT_EQ(stat(Dir.c_str(), &st), 0);
  std::error_code ec;
  // The sysfs entry is a link to the device's real folder, and a partition's folder lies inside
  // that of its disk. For 8:1 it may resolve to .../sda/sda1, whose parent's "dev" file reads 8:0.
  // The error code overload lets a missing entry lead to the skip below instead of an exception.
  const fs::path sys = fs::canonical("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                     std::to_string(minor(st.st_dev)), ec);
  if (ec || !fs::exists(sys / "partition")) GTEST_SKIP() << "the temp folder's file system is not on a partition";
  std::ifstream in(sys.parent_path() / "dev");
  unsigned maj = 0, min = 0;
  char colon = 0;
  in >> maj >> colon >> min;
  EXPECT_TRUE(PathOnSourceDevice(Dir.string(), makedev(maj, min)));
}

TEST_F(Drives, LoopDeviceIdentitySectorSizeAndNode) {
  const std::string image = MakeImage("loop.img", 1 << 20);
  LoopDevice loop(image);
  if (loop.Device().empty()) GTEST_SKIP() << loop.Reason();
  struct stat st {};
  ASSERT_EQ(stat(loop.Device().c_str(), &st), 0);
  // st_rdev is the number of the device the node stands for; st_dev would be that of the file
  // system holding the node.
  EXPECT_EQ(DriveIdentity(loop.Device()), st.st_rdev);
  // The sector size starts at 0, so the 512 expected below can only come from the call.
  DWORD spc = 9, bps = 0, free = 9, total = 9;
  ASSERT_TRUE(GetDiskFreeSpaceA(loop.Device(), &spc, &bps, &free, &total));
  EXPECT_EQ(bps, 512u);
  // The device node itself is on the device; the folder of its backing file is not.
  EXPECT_TRUE(PathOnSourceDevice(loop.Device(), st.st_rdev));
  EXPECT_FALSE(PathOnSourceDevice(Dir.string(), st.st_rdev));
}

TEST_F(Drives, WritingOverTheSourceThroughAnyName) {
  // A hard link is a second name of the same inode and a symlink leads to the first name, so
  // neither comparing path texts nor following links alone would recognise both.
  const std::string image = MakeImage("source.img", 1 << 20), link = (Dir / "link.img").string();
  const std::string other = MakeImage("other.img", 512), fresh = (Dir / "new.img").string();
  fs::create_hard_link(image, link);
  fs::create_symlink(image, Dir / "symlink.img");
  LoopDevice loop(image);
  if (loop.Device().empty()) GTEST_SKIP() << loop.Reason();
  // The same bytes are opened twice, as the plain file and as the loop device over it. Each case
  // below therefore carries two expected answers, OfFile and OfDevice.
  const THandleFile file(image), device(loop.Device());
  ASSERT_NE(file.Handle, INVALID_HANDLE_VALUE);
  ASSERT_NE(device.Handle, INVALID_HANDLE_VALUE);
  using O = TSourceOverlap;
  const struct {
    std::string Target;
    TSourceOverlap OfFile, OfDevice;
  } cases[] = {
      {image, O::IsSource, O::IsSource},
      {link, O::IsSource, O::IsSource},
      {(Dir / "symlink.img").string(), O::IsSource, O::IsSource},
      {loop.Device(), O::OnSource, O::IsSource},  // a device built over the file
      {other, O::None, O::None},
      {fresh, O::None, O::None},  // beside the backing file is fine
      {Dir.string(), O::None, O::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SourceOverlap(c.Target, file.Handle), c.OfFile) << c.Target;
    EXPECT_EQ(SourceOverlap(c.Target, device.Handle), c.OfDevice) << c.Target;
  }
  EXPECT_EQ(SourceOverlap(image, INVALID_HANDLE_VALUE), O::None);
  // With the backing file's own name gone, the loop driver still knows its file.
  fs::remove(image);
  // The hard link keeps the inode alive after its first name is removed, so the target still names
  // the bytes behind the device.
  EXPECT_EQ(SourceOverlap(link, device.Handle), O::IsSource);
}

TEST_F(Drives, DevicesOverTheSameBytesOfOneImageAreOneSource) {
  // A disk image of 2048 sectors with partitions at sectors 64 (512 sectors) and 1024 (512).
  const std::string image = MakeImage("disk.img", 1 << 20);
  {
    // Opening for both reading and writing keeps the image's size; writing alone would truncate
    // it. The enclosing block closes the stream, so the table is in the file before a loop device
    // is attached and its partitions are looked for.
    std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
    const unsigned char table[] = {0, 0, 0, 0, 0x83, 0, 0, 0, 64, 0, 0, 0, 0, 2, 0, 0,
                                   0, 0, 0, 0, 0x83, 0, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0};
    disk.seekp(446).write(reinterpret_cast<const char*>(table), sizeof table);
    disk.seekp(510).write("\x55\xAA", 2);
  }
  constexpr std::int64_t Sector = 512;
  // In sectors of the image, front covers 0 to 1023, back 1024 to 2047 and overSecond 1024 to
  // 1535, which is exactly the second partition. Only disk is asked for partition nodes.
  const LoopDevice disk(image, true, true), second(image), front(image, true, false, 0, 1024 * Sector),
      back(image, true, false, 1024 * Sector, 1024 * Sector),
      overSecond(image, true, false, 1024 * Sector, 512 * Sector);
  for (const LoopDevice* loop : {&disk, &second, &front, &back, &overSecond})
    if (loop->Device().empty()) GTEST_SKIP() << loop->Reason();
  const std::string first = disk.Partition(1), secondPartition = disk.Partition(2);
  if (first.empty() || secondPartition.empty()) GTEST_SKIP() << "the loop device's partitions got no device nodes here";
  using O = TSourceOverlap;
  // What counts is whether the two byte ranges within the image meet, whichever contains the
  // other. The first partition, sectors 64 to 575, lies inside front and gives IsSource; the
  // second begins at 1024, just past front's end, and gives None.
  const struct {
    const char* Name;
    std::string Source, Target;
    TSourceOverlap Expected;
  } cases[] = {
      {"second loop over the whole image", disk.Device(), second.Device(), O::IsSource},
      {"loop over a part of the source's range", disk.Device(), back.Device(), O::IsSource},
      {"source inside the target's range", back.Device(), second.Device(), O::IsSource},
      {"the other half of the image", front.Device(), back.Device(), O::None},
      {"the first half seen from the second", back.Device(), front.Device(), O::None},
      {"loop over the source partition's range", secondPartition, overSecond.Device(), O::IsSource},
      {"loop over a sibling partition's range", first, overSecond.Device(), O::None},
      {"partition inside a loop's range", front.Device(), first, O::IsSource},
      {"partition outside a loop's range", front.Device(), secondPartition, O::None},
  };
  for (const auto& c : cases) {
    const THandleFile source(c.Source);
    ASSERT_NE(source.Handle, INVALID_HANDLE_VALUE) << c.Name;
    EXPECT_EQ(SourceOverlap(c.Target, source.Handle), c.Expected) << c.Name;
  }
}

// Takes the scratch folder from Drives and adds only the parameter interface, because
// TestWithParam would bring in a second Test base.
class DrivesOnHiddenMount : public Drives, public ::testing::WithParamInterface<THiddenMount> {};

TEST_P(DrivesOnHiddenMount, AreJudgedByWhatTheMountLiesOn) {
  const HiddenMount mount(GetParam(), Dir.string());
  if (!mount.Skip().empty()) GTEST_SKIP() << mount.Skip();
  const THandleFile source(mount.Source());
  ASSERT_NE(source.Handle, INVALID_HANDLE_VALUE);
  // The second target lies in a folder that does not exist, as a backup still to be written would.
  for (const std::string& target : {mount.Folder(), mount.Folder() + "/new/copy.img"})
    EXPECT_EQ(SourceOverlap(target, source.Handle), TSourceOverlap::OnSource) << mount.Name() << ": " << target;
  // Beside the image files is no place of the source.
  EXPECT_EQ(SourceOverlap((Dir / "beside.img").string(), source.Handle), TSourceOverlap::None);
  if (mount.SourceIsDevice()) {
    // For BtrfsSecondLoop the device number comparison is expected to say no although
    // SourceOverlap has just said OnSource, so the two functions cannot stand in for each other.
    const bool mountedFromSource = GetParam() != THiddenMount::BtrfsSecondLoop;
    EXPECT_EQ(PathOnSourceDevice(mount.Folder(), DriveIdentity(mount.Source())), mountedFromSource) << mount.Name();
  } else {
    // The image's bytes read through a loop device of their own are the same source.
    const LoopDevice loop(mount.Image());
    if (loop.Device().empty()) GTEST_SKIP() << loop.Reason();
    const THandleFile device(loop.Device());
    ASSERT_NE(device.Handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SourceOverlap(mount.Folder(), device.Handle), TSourceOverlap::OnSource) << mount.Name();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DrivesOnHiddenMount, ::testing::ValuesIn(AllHiddenMounts), HiddenMountName);

// A FUSE mount lies on what its own server writes, not on what another one writes: two FUSE file
// systems, each over an image file, are no place of each other's image.
TEST_F(Drives, AFuseMountLiesOnlyOnWhatItsOwnServerWrites) {
  fs::create_directories(Dir / "fat");
  fs::create_directories(Dir / "ntfs");
  const HiddenMount fat(THiddenMount::FuseImageUnnamed, (Dir / "fat").string());
  if (!fat.Skip().empty()) GTEST_SKIP() << fat.Skip();
  const HiddenMount ntfs(THiddenMount::FuseImage, (Dir / "ntfs").string());
  if (!ntfs.Skip().empty()) GTEST_SKIP() << ntfs.Skip();
  // Each mount is the source once, with the other as the foreign one, so the answer is checked in
  // both directions while both are mounted.
  for (const HiddenMount* source : {&fat, &ntfs}) {
    const HiddenMount& other = source == &fat ? ntfs : fat;
    const THandleFile handle(source->Source());
    ASSERT_NE(handle.Handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SourceOverlap(source->Folder(), handle.Handle), TSourceOverlap::OnSource) << source->Name();
    EXPECT_EQ(SourceOverlap(other.Folder(), handle.Handle), TSourceOverlap::None) << other.Name();
  }
}

TEST_F(Drives, LinksAreFollowedToWhereAWriteLands) {
  // The source is the image file itself, and its file system is mounted at mnt. A write that ends
  // up below mnt therefore changes the source, whatever name it was given.
  const std::string card = (Dir / "card.img").string();
  fs::copy_file(QM_TEST_FIXTURES "/fs/ext2-64k.img", card);
  MountedImage mounted(card, (Dir / "mnt").string(), "ext4");
  if (mounted.Folder().empty()) GTEST_SKIP() << mounted.Reason();
  const THandleFile source(card);
  ASSERT_NE(source.Handle, INVALID_HANDLE_VALUE);
  fs::create_symlink(Dir / "mnt" / "copy.img", Dir / "dangling.img");
  // A relative link is read from the folder that holds it, so this one leads to mnt/new/copy.img,
  // where "new" does not exist either.
  fs::create_symlink("mnt/new/copy.img", Dir / "relative.img");
  fs::create_symlink(Dir / "dangling.img", Dir / "chain.img");
  fs::create_directory(Dir / "mnt" / "sub");
  fs::create_directory_symlink("mnt/sub", Dir / "card");
  // "card" leads to mnt/sub, so its ".." is mnt and the write lands at mnt/up.img, on the source.
  // Shortening the text "card/.." first would give up.img beside the image and the wrong answer.
  fs::create_symlink("card/../up.img", Dir / "up.img");  // ".." of where the link leads, not of its name
  // A link to itself leads nowhere; the query must still come to an end, with None.
  fs::create_symlink("loop.img", Dir / "loop.img");
  fs::create_symlink(Dir / "beside.img", Dir / "away.img");
  using O = TSourceOverlap;
  const struct {
    const char* Target;
    TSourceOverlap Expected;
  } cases[] = {
      {"dangling.img", O::OnSource}, {"relative.img", O::OnSource}, {"chain.img", O::OnSource},
      {"card/new.img", O::OnSource}, {"up.img", O::OnSource},      {"loop.img", O::None},
      {"away.img", O::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SourceOverlap((Dir / c.Target).string(), source.Handle), c.Expected) << c.Target;
  // Asking about a target must not create it.
  EXPECT_FALSE(fs::exists(Dir / "mnt" / "copy.img"));
}

// A made sysfs tree puts the device of a folder's file system on a device-mapper device over an md
// array of a partition and a whole disk; the layer reads nothing of the machine's devices then.
TEST_F(Drives, StackedDevicesLeadOnThroughTheirSlaves) {
  // The temp folder, or where it has no block device (tmpfs) a volume of the test's own.
  std::string folder = Dir.string();
  // Declared outside the branch below so that the volume lives as long as the test uses its
  // folder.
  std::unique_ptr<MountedImage> volume;
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  if (major(st.st_dev) == 0) {
    fs::copy_file(QM_TEST_FIXTURES "/fs/ext2-64k.img", Dir / "volume.img");
    volume = std::make_unique<MountedImage>((Dir / "volume.img").string(), (Dir / "mnt").string(), "ext4");
    if (volume->Folder().empty()) GTEST_SKIP() << volume->Reason();
    folder = volume->Folder();
    // Read again because the made tree takes its top device number from st, which must now be that
    // of the mounted volume.
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
  }
  const fs::path sys = Dir / "sys", block = sys / "devices" / "virtual" / "block", disks = sys / "devices" / "pci";
  // Lays out one device the way sysfs does: a folder with its number and size, for a partition
  // also its index and start, and a link from dev/block/NUMBER. For 8:242 that link reads
  // ../../devices/pci/sdz/sdz2.
  const auto device = [&](const fs::path& Folder, const std::string& Number, const char* Partition = nullptr) {
    fs::create_directories(Folder);
    std::ofstream(Folder / "dev") << Number << "\n";
    std::ofstream(Folder / "size") << "2048\n";
    if (Partition) std::ofstream(Folder / "partition") << Partition << "\n";
    if (Partition) std::ofstream(Folder / "start") << "2048\n";
    fs::create_directories(sys / "dev" / "block");
    fs::create_symlink(fs::relative(Folder, sys / "dev" / "block"), sys / "dev" / "block" / Number);
  };
  const std::string own = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  // dm-7 takes the real number of the folder's file system, so a lookup that starts from the
  // folder enters the made tree here.
  device(block / "dm-7", own);
  device(block / "md9", "9:9");
  device(disks / "sdz", "8:240");
  // Placed inside sdz, since a partition's whole disk is found as its parent folder.
  device(disks / "sdz" / "sdz2", "8:242", "2");
  device(disks / "sdy", "8:128");
  // Records that Upper is built on Lower, as a link in Upper's "slaves" folder; for dm-7 over md9
  // it reads ../../md9.
  const auto slave = [](const fs::path& Upper, const fs::path& Lower) {
    fs::create_directories(Upper / "slaves");
    fs::create_symlink(fs::relative(Lower, Upper / "slaves"), Upper / "slaves" / Lower.filename());
  };
  slave(block / "dm-7", block / "md9");
  slave(block / "md9", disks / "sdz" / "sdz2");
  slave(block / "md9", disks / "sdy");
  // The hook outlasts the test, while the tree is deleted in TearDown. The destructor therefore
  // sets the root again when the body ends, also when an exception ends it.
  struct TSysfs {
    explicit TSysfs(const fs::path& Root) { TestHooks::SetSysfsRoot(Root.string()); }
    ~TSysfs() { TestHooks::SetSysfsRoot(""); }
  };
  const TSysfs made(sys);
  // From dm-7 the way leads to md9 (9:9), and from there to sdz2 (8:242) and sdy (8:128). 8:240 is
  // no slave of anything and is reached only as the disk around sdz2.
  for (const dev_t below : {makedev(9, 9), makedev(8, 242), makedev(8, 240), makedev(8, 128)})
    EXPECT_TRUE(PathOnSourceDevice(folder, below)) << major(below) << ":" << minor(below);
  EXPECT_FALSE(PathOnSourceDevice(folder, makedev(8, 16)));
}

TEST_F(Drives, FreeSpaceQueryFailsOnAFile) {
  // Starts at a value other than 0 to show that a failed query clears the output. The null
  // arguments show that a caller may ask for one value alone.
  DWORD bps = 7;
  EXPECT_FALSE(GetDiskFreeSpaceA(MakeImage("file.img", 512), nullptr, &bps, nullptr, nullptr));
  EXPECT_EQ(bps, 0u);
  EXPECT_FALSE(GetDiskFreeSpaceA((Dir / "missing").string(), nullptr, &bps, nullptr, nullptr));
}

TEST_F(Drives, CurrentDirectoryAsWideText) {
  // The current directory belongs to the whole process, so it is put back at the end, before
  // TearDown deletes the folder.
  const fs::path old = fs::current_path();
  fs::current_path(Dir);
  wchar_t buffer[260];
  const DWORD n = GetCurrentDirectoryW(260, buffer);
  // Taken from current_path, not from Dir, because the system reports the folder with its links
  // resolved.
  const std::wstring expected = Utf8ToWide(fs::current_path().string());
  EXPECT_EQ(n, expected.size());
  EXPECT_EQ(std::wstring(buffer), expected);
  // On success the count leaves out the terminating null, but the size needed includes it: a path
  // of 17 characters gives 17 above and 18 here.
  EXPECT_EQ(GetCurrentDirectoryW(2, buffer), expected.size() + 1);  // too small: the size needed
  fs::current_path(old);
}

}  // namespace
