// File systems over a source's bytes whose files carry a device number that leads nowhere: btrfs
// (through a second loop device, from the source's own loop device, a two-device raid1), FUSE over
// the image file itself (named in the mount table, or not), and an overlay whose upper folder lies on a mount of the source. Each is
// made over image files of the test's own and taken down again at the end (mounts, then loops).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class THiddenMount { BtrfsSecondLoop, BtrfsSourceLoop, BtrfsRaid1, FuseImage, FuseImageUnnamed, OverlayUpper };

inline constexpr THiddenMount AllHiddenMounts[] = {THiddenMount::BtrfsSecondLoop, THiddenMount::BtrfsSourceLoop,
                                                    THiddenMount::BtrfsRaid1,      THiddenMount::FuseImage,
                                                    THiddenMount::FuseImageUnnamed, THiddenMount::OverlayUpper};

// The kind's name in a parameterised test's name.
inline std::string HiddenMountName(const ::testing::TestParamInfo<THiddenMount>& Info) {
  const char* names[] = {"BtrfsSecondLoop",  "BtrfsSourceLoop", "BtrfsRaid1", "FuseImage",
                         "FuseImageUnnamed", "OverlayUpper"};
  return names[static_cast<int>(Info.param)];
}

class HiddenMount {
 public:
  // Made under the folder Dir, which must exist.
  HiddenMount(THiddenMount Kind, const std::string& Dir);
  ~HiddenMount();
  HiddenMount(const HiddenMount&) = delete;
  HiddenMount& operator=(const HiddenMount&) = delete;

  const std::string& Name() const { return FName; }
  // Why the mount could not be had here; empty when it stands.
  const std::string& Skip() const { return FSkip; }
  // What is opened as the source: a loop device or the image file itself.
  const std::string& Source() const { return FSource; }
  bool SourceIsDevice() const { return FSourceIsDevice; }
  // The image file whose bytes the source reads.
  const std::string& Image() const { return FImage; }
  // A folder inside the mount, where a recovery or a backup must not go.
  const std::string& Folder() const { return FFolder; }
  // The source's bytes by a hash, once every mount has put back what it holds.
  std::uint32_t ImageHash() const;

 private:
  bool Tool(const std::string& Command, const char* Package);
  bool Loop(const std::string& Image, bool ReadOnly, std::string* Device);
  bool Mount(const std::string& Device, const std::string& Folder, const std::string& Type,
             const std::string& Options = "");

  std::string FName, FSkip, FSource, FFolder, FImage;
  bool FSourceIsDevice = false;
  // Members, so that a constructor that throws half-way takes down what it made too.
  struct TMountPoints {
    std::vector<std::string> Points;  // the last one on top
    TMountPoints() = default;
    TMountPoints(const TMountPoints&) = delete;
    TMountPoints& operator=(const TMountPoints&) = delete;
    ~TMountPoints();
  };
  std::vector<std::shared_ptr<void>> FLoops;
  TMountPoints FMounted;  // unmounted before the loops go
};
