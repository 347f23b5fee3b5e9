/*
 * Checks the drive queries against real file-system objects: which device a path lies on, which
 * device a node stands for, and whether writing to a target would overwrite an open source. The
 * fixture gives each test a scratch folder, and the expected device numbers come from stat and
 * sysfs, not from constants. Tests that need a block device or a loop device skip when the machine
 * offers none, so a green run may have covered less than the whole set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/Drives.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class Drives : public ::testing::Test {
 protected:
  // The folder name is the same for every test of one process, so the removal in TearDown is what
  // lets the next test start empty. The process id keeps parallel runs apart.
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("qm_drives_" + std::to_string(getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string MakeImage(const char* Name, std::size_t Size) {
    const std::string path = (Dir / Name).string();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a caller opens it or builds a loop device over it.
    std::ofstream(path, std::ios::binary) << std::string(Size, '\0');
    return path;
  }

  fs::path Dir;
};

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
  // On Linux major number 0 marks file systems without a device of their own, such as tmpfs, so
  // sysfs would have no entry to look up below.
  if (major(st.st_dev) == 0) GTEST_SKIP() << "the temp folder's file system has no block device";
  EXPECT_TRUE(PathOnSourceDevice(Dir.string(), st.st_dev));
  // Neither "new" nor "deeper" exists, so the answer has to come from an ancestor that does.
  EXPECT_TRUE(PathOnSourceDevice((Dir / "new" / "deeper" / "backup.img").string(), st.st_dev));
  EXPECT_FALSE(PathOnSourceDevice(Dir.string(), makedev(7, 250)));
  // A whole disk holds its partitions' file systems.
  const fs::path sys = fs::canonical("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                     std::to_string(minor(st.st_dev)));
  // For a partition 8:1 the link resolves to a folder like .../sda/sda1, and the parent's "dev"
  // file reads "8:0". That splits into 8, the colon and 0, the number of the whole disk.
  if (fs::exists(sys / "partition")) {
    std::ifstream in(sys.parent_path() / "dev");
    unsigned maj = 0, min = 0;
    char colon = 0;
    in >> maj >> colon >> min;
    EXPECT_TRUE(PathOnSourceDevice(Dir.string(), makedev(maj, min)));
  }
}

TEST_F(Drives, LoopDeviceIdentitySectorSizeAndNode) {
  const std::string image = MakeImage("loop.img", 1 << 20);
  LoopDevice loop(image);
  if (loop.Device().empty()) GTEST_SKIP() << loop.Reason();
  struct stat st {};
  ASSERT_EQ(stat(loop.Device().c_str(), &st), 0);
  // st_rdev is the device the node stands for; st_dev would be the file system that holds the
  // node.
  EXPECT_EQ(DriveIdentity(loop.Device()), st.st_rdev);
  DWORD spc = 9, bps = 0, free = 9, total = 9;
  ASSERT_TRUE(GetDiskFreeSpaceA(loop.Device(), &spc, &bps, &free, &total));
  EXPECT_EQ(bps, 512u);
  // The device node itself is on the device; the folder of its backing file is not.
  EXPECT_TRUE(PathOnSourceDevice(loop.Device(), st.st_rdev));
  EXPECT_FALSE(PathOnSourceDevice(Dir.string(), st.st_rdev));
}

TEST_F(Drives, WritingOverTheSourceThroughAnyName) {
  const std::string image = MakeImage("source.img", 1 << 20), link = (Dir / "link.img").string();
  const std::string other = MakeImage("other.img", 512), fresh = (Dir / "new.img").string();
  fs::create_hard_link(image, link);
  fs::create_symlink(image, Dir / "symlink.img");
  LoopDevice loop(image);
  if (loop.Device().empty()) GTEST_SKIP() << loop.Reason();
  struct THandleFile {
    explicit THandleFile(const std::string& Name)
        : Handle(CreateFileA(Name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, 0)) {}
    ~THandleFile() { CloseHandle(Handle); }
    THandle Handle;
  };
  // Declared after the loop device, so both handles close before it is destroyed.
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
  EXPECT_EQ(SourceOverlap(link, device.Handle), O::IsSource);
}

TEST_F(Drives, FreeSpaceQueryFailsOnAFile) {
  // Starts at 7 so that the 0 below shows the failed call clearing it.
  DWORD bps = 7;
  EXPECT_FALSE(GetDiskFreeSpaceA(MakeImage("file.img", 512), nullptr, &bps, nullptr, nullptr));
  EXPECT_EQ(bps, 0u);
  EXPECT_FALSE(GetDiskFreeSpaceA((Dir / "missing").string(), nullptr, &bps, nullptr, nullptr));
}

TEST_F(Drives, CurrentDirectoryAsWideText) {
  const fs::path old = fs::current_path();
  fs::current_path(Dir);
  wchar_t buffer[260];
  const DWORD n = GetCurrentDirectoryW(260, buffer);
  // Read back from the system instead of taken from Dir, because a symbolic link in the temp path
  // would be resolved.
  const std::wstring expected = Utf8ToWide(fs::current_path().string());
  EXPECT_EQ(n, expected.size());
  EXPECT_EQ(std::wstring(buffer), expected);
  // A success count leaves out the terminator, this one includes it: a path of 6 characters gives
  // 6 above and 7 here.
  EXPECT_EQ(GetCurrentDirectoryW(2, buffer), expected.size() + 1);  // too small: the size needed
  // The current directory belongs to the process, so it is restored before TearDown removes the
  // folder.
  fs::current_path(old);
}

}  // namespace
